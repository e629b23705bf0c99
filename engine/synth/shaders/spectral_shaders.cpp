// "FT" and "iFT": two analysis frames per block, half a block apart, into two spectra (and back),
// through the fast real transforms or the engine's pair FFT.
#include <emmintrin.h>

#include <algorithm>
#include <memory>

#include "engine/core/threads/thread_pool.h"
#include "engine/synth/engine.h"
#include "engine/synth/kernels/fast_real_fft.h"
#include "engine/synth/kernels/fft_pairs.h"
#include "engine/synth/shaders/fft_tracker.h"
#include "engine/synth/shaders/shader_dispatch.h"

namespace tessaro::audio_engine::synth {
namespace {

FFTTracker& trackerOf(Engine& engine, SynthShaderInfo& shader, TrackLineInfo* input, TrackLineInfo* output) {
  if (!shader.state) shader.state = std::make_unique<FFTTracker>(input, output, &engine, engine.options.blockSize);
  return static_cast<FFTTracker&>(*shader.state);
}

// Runs frame 0 and frame 1, on two workers where the engine renders with more than one.
template <typename F>
void forBothFrames(const Engine& engine, F&& frame, bool parallel) {
  if (!parallel || engine.workerCount() < 2) {
    frame(0);
    frame(1);
    return;
  }
  core::parallelFor(
      2, 1,
      [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t a = begin; a < end; ++a) frame(static_cast<int>(a));
      },
      2);
}

// The left and right samples of `count` frames, four at a time; silence without frames.
void splitFrames(const float* frames, std::int32_t count, float* left, float* right) {
  if (frames == nullptr) {
    std::fill_n(left, count, 0.0f);
    std::fill_n(right, count, 0.0f);
    return;
  }
  std::int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const float* at = frames + 4 * static_cast<std::int64_t>(i);
    const __m128 firstPair = _mm_unpacklo_ps(_mm_loadu_ps(at), _mm_loadu_ps(at + 4));        // l0 l1 r0 r1
    const __m128 secondPair = _mm_unpacklo_ps(_mm_loadu_ps(at + 8), _mm_loadu_ps(at + 12));  // l2 l3 r2 r3
    _mm_storeu_ps(left + i, _mm_movelh_ps(firstPair, secondPair));
    _mm_storeu_ps(right + i, _mm_movehl_ps(secondPair, firstPair));
  }
  for (; i < count; ++i) {
    left[i] = frames[4 * static_cast<std::int64_t>(i)];
    right[i] = frames[4 * static_cast<std::int64_t>(i) + 1];
  }
}

// The left and right samples of `count` frames, interleaved, two frames at a time.
void keepLeftRight(const float* frames, std::int32_t count, float* pairs) {
  std::int32_t i = 0;
  for (; i + 2 <= count; i += 2) {
    const float* at = frames + 4 * static_cast<std::int64_t>(i);
    _mm_storeu_ps(pairs + 2 * static_cast<std::int64_t>(i), _mm_movelh_ps(_mm_loadu_ps(at), _mm_loadu_ps(at + 4)));
  }
  for (; i < count; ++i) {
    pairs[2 * static_cast<std::int64_t>(i)] = frames[4 * static_cast<std::int64_t>(i)];
    pairs[2 * static_cast<std::int64_t>(i) + 1] = frames[4 * static_cast<std::int64_t>(i) + 1];
  }
}

// Frame 0 in the time domain, for "MERGE_OUT" to give out unchanged when the spectra stay so.
void keepDelayedInput(const Engine& engine, FFTTracker& tracker, const float* previous, const float* current) {
  if (previous == nullptr || current == nullptr) {
    tracker.delayedBlock = -1;
    return;
  }
  const std::int32_t n = engine.options.blockSize;
  const std::int32_t half = n / 2, head = n - half;
  tracker.delayedInput.resize(2 * static_cast<std::size_t>(n));
  float* delayed = tracker.delayedInput.data();
  keepLeftRight(previous + 4 * static_cast<std::int64_t>(half), head, delayed);
  keepLeftRight(current, n - head, delayed + 2 * static_cast<std::int64_t>(head));
  tracker.delayedBlock = engine.blockIndex;
}

}  // namespace

void shaderFft(Engine& engine, TrackLineInfo* input, TrackLineInfo* output, SynthShaderInfo& shader, SynthNote&,
               double, double, double) {
  FFTTracker& tracker = trackerOf(engine, shader, input, output);
  float* out = engine.slotPointer(*output);
  if (out == nullptr) return;
  const std::int32_t n = engine.options.blockSize;
  const std::int32_t half = n / 2;
  const float* buffer = input != nullptr ? engine.lineBuffer(*input) : nullptr;
  // The current block, and the previous one where the line's ring holds it (else silence).
  const float* current = nullptr;
  const float* previous = nullptr;
  if (buffer != nullptr) {
    const std::int64_t at = engine.lineOffset(*input), before = engine.lineOffsetAt(*input, -1);
    if (at >= 0 && at + engine.slotFloats <= engine.chunkFloats) current = buffer + at;
    if (before >= 0 && before + engine.slotFloats <= engine.chunkFloats) previous = buffer + before;
  }
  // Frame 0: the previous block's second half, then the current block's first half; frame 1: the
  // current block. The delayed input goes with frame 0, so that it runs while another worker
  // transforms frame 1.
  const SpectrumAnalyser& tables = engine.analyser;
  auto transform = [&](int frame) {
    if (frame == 0) keepDelayedInput(engine, tracker, previous, current);
    std::vector<float>& work = tracker.work[frame];
    float* spectrum = out + static_cast<std::int64_t>(frame) * engine.slotFloats;
    if (engine.fastEq != 0) {
      float* left = work.data();
      float* right = work.data() + n;
      const std::int32_t head = n - half;
      if (frame == 0) {
        splitFrames(previous != nullptr ? previous + 4 * static_cast<std::int64_t>(half) : nullptr, head, left, right);
        splitFrames(current, n - head, left + head, right + head);
      } else {
        splitFrames(current, n, left, right);
      }
      if (tracker.fast[frame].size != n) tracker.fast[frame] = FastFftContext(n);
      fastRealForward(tracker.fast[frame], left, right, spectrum);
      return;
    }
    // The pair transform takes item k from the frame sample that the order table puts at k, straight
    // into the output slot, and leaves the bins there.
    const std::int32_t* order = tables.order.data();
    const std::int32_t head = n - half;
    if (frame == 0 ? previous != nullptr && current != nullptr : current != nullptr) {
      // Sample i of frame 0 is item half + i of the previous block below head, item i - head of
      // the current block from there.
      const float* early = frame == 0 ? previous + 4 * static_cast<std::int64_t>(half) : current;
      const float* late = frame == 0 ? current - 4 * static_cast<std::int64_t>(head) : current;
      fftPairFrame(spectrum, n, PairFrameIo{early, late, frame == 0 ? head : n, order, false});
      return;
    }
    // A block that the line's ring does not hold reads as silence.
    for (std::int32_t k = 0; k < n; ++k) {
      const std::int32_t i = order[k];
      const float* sample = frame == 0 ? (i < head ? (previous != nullptr ? previous + 4 * (half + i) : nullptr)
                                                   : (current != nullptr ? current + 4 * (i - head) : nullptr))
                                       : (current != nullptr ? current + 4 * i : nullptr);
      float* item = spectrum + 4 * static_cast<std::int64_t>(k);
      item[0] = sample != nullptr ? sample[0] : 0.0f;
      item[1] = sample != nullptr ? sample[1] : 0.0f;
      item[2] = 0.0f;
      item[3] = 0.0f;
    }
    fftPairs(spectrum, n, -1);
    finishPairFrame(spectrum, n, false);
  };
  forBothFrames(engine, transform, true);
}

void shaderIfft(Engine& engine, TrackLineInfo* input, TrackLineInfo* output, SynthShaderInfo& shader, SynthNote&,
                double, double, double) {
  FFTTracker& tracker = trackerOf(engine, shader, input, output);
  float* out = engine.slotPointer(*output);
  const float* in = input != nullptr ? engine.slotPointer(*input) : nullptr;
  if (out == nullptr || in == nullptr) return;
  const std::int32_t n = engine.options.blockSize;
  const std::int32_t frames = std::max(input->slotsPerBlock, 1);
  const SpectrumAnalyser& tables = engine.analyser;
  auto transform = [&](int frame) {
    if (frame >= frames || frame >= std::max(output->slotsPerBlock, 1)) return;
    const float* spectrum = in + static_cast<std::int64_t>(frame) * engine.slotFloats;
    float* frameOut = out + static_cast<std::int64_t>(frame) * engine.slotFloats;
    if (engine.fastEq != 0) {
      if (tracker.fast[frame].size != n) tracker.fast[frame] = FastFftContext(n);
      fastRealInverse(tracker.fast[frame], spectrum, frameOut);
      return;
    }
    // Gathered in bit-reversed order straight into the output slot and transformed there into
    // (left / n, right / n, 0, 0).
    fftPairFrame(frameOut, n, PairFrameIo{spectrum, spectrum, n, tables.order.data(), true});
  };
  forBothFrames(engine, transform, frames == 2);
}

}  // namespace tessaro::audio_engine::synth
