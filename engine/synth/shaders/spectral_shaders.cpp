// "FT" and "iFT": two analysis frames per block, half a block apart, into two spectra (and back),
// through the fast real transforms or the engine's pair FFT.
#include <algorithm>
#include <memory>

#include "engine/core/thread_pool.h"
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
  // current block. Frame i of a frame, one side.
  auto gather = [&](int frame, int side, auto&& put) {
    const std::int32_t head = n - half;
    if (frame == 0) {
      for (std::int32_t i = 0; i < head; ++i) put(i, previous != nullptr ? previous[4 * (half + i) + side] : 0.0f);
      for (std::int32_t i = head; i < n; ++i) put(i, current != nullptr ? current[4 * (i - head) + side] : 0.0f);
    } else {
      for (std::int32_t i = 0; i < n; ++i) put(i, current != nullptr ? current[4 * i + side] : 0.0f);
    }
  };
  const SpectrumAnalyser& tables = engine.analyser;
  auto transform = [&](int frame) {
    std::vector<float>& work = tracker.work[frame];
    float* spectrum = out + static_cast<std::int64_t>(frame) * engine.slotFloats;
    if (engine.fastEq != 0) {
      float* left = work.data();
      float* right = work.data() + n;
      const std::int32_t head = n - half;
      for (std::int32_t i = 0; i < n; ++i) {
        // One read of each frame for both sides.
        const float* frameIn = frame == 0 ? (i < head ? (previous != nullptr ? previous + 4 * (half + i) : nullptr)
                                                      : (current != nullptr ? current + 4 * (i - head) : nullptr))
                                          : (current != nullptr ? current + 4 * i : nullptr);
        left[i] = frameIn != nullptr ? frameIn[0] : 0.0f;
        right[i] = frameIn != nullptr ? frameIn[1] : 0.0f;
      }
      fastRealForward(n, left, right, spectrum);
      return;
    }
    // In bit-reversed order for the pair transform: sample i goes to the item whose order is i.
    float* items = work.data();
    const std::int32_t* order = tables.order.data();
    std::vector<std::int32_t>& inverse = tracker.positions;
    if (static_cast<std::int32_t>(inverse.size()) != n) {
      inverse.assign(static_cast<std::size_t>(n), 0);
      for (std::int32_t i = 0; i < n; ++i) inverse[static_cast<std::size_t>(order[i])] = i;
    }
    for (int side = 0; side < 2; ++side) {
      gather(frame, side, [&](std::int32_t i, float value) { items[4 * inverse[static_cast<std::size_t>(i)] + side] = value; });
    }
    for (std::int32_t i = 0; i < n; ++i) items[4 * i + 2] = items[4 * i + 3] = 0.0f;
    fftPairs(items, n, -1);
    for (std::int32_t i = 0; i < n; ++i) {
      spectrum[4 * i] = items[4 * i];
      spectrum[4 * i + 1] = items[4 * i + 2];
      spectrum[4 * i + 2] = items[4 * i + 1];
      spectrum[4 * i + 3] = items[4 * i + 3];
    }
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
      fastRealInverse(n, spectrum, frameOut);
      return;
    }
    std::vector<float>& work = tracker.work[frame];
    for (std::int32_t i = 0; i < n; ++i) {
      const float* bin = spectrum + 4 * static_cast<std::int64_t>(tables.order[i]);
      work[4 * i] = bin[0];
      work[4 * i + 1] = bin[2];
      work[4 * i + 2] = bin[1];
      work[4 * i + 3] = bin[3];
    }
    fftPairs(work.data(), n, 1);
    const float scale = static_cast<float>(n);
    for (std::int32_t j = 0; j < n; ++j) {
      frameOut[4 * j] = work[4 * j] / scale;
      frameOut[4 * j + 1] = work[4 * j + 1] / scale;
      frameOut[4 * j + 2] = 0.0f;
      frameOut[4 * j + 3] = 0.0f;
    }
  };
  forBothFrames(engine, transform, frames == 2);
}

}  // namespace tessaro::audio_engine::synth
