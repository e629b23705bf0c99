// "MERGE_OUT" closes the spectral chain: it overlap-adds the two inverse-transformed frames of a
// block with the engine's window and applies the channel's volume and pan as a ramp. "EQ-DELAY"
// is the dry path: half a block of delay (the spectral chain's latency) with the same gains.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/synth/channels/control_handler.h"
#include "engine/synth/engine.h"
#include "engine/synth/kernels/kernel_table.h"
#include "engine/synth/shaders/merge_tracker.h"
#include "engine/synth/shaders/shader_dispatch.h"

namespace tessaro::audio_engine::synth {
namespace {

MergeTracker& trackerOf(Engine& engine, SynthShaderInfo& shader, TrackLineInfo* input, TrackLineInfo* output) {
  if (!shader.state) {
    auto made = std::make_unique<MergeTracker>(input, output, &engine);
    made->scratch.resize(4 * static_cast<std::size_t>(engine.options.blockSize));
    shader.state = std::move(made);
  }
  return static_cast<MergeTracker&>(*shader.state);
}

struct PanGains {
  double left, right;
};

PanGains panLaw(double volumeDb, double pan) {
  const double v = std::pow(10.0, volumeDb / 20);
  const double p = 2 * pan;
  if (p < 1) return {v, p * v};
  if (p > 1) return {(2 - p) * v, v};
  return {v, v};
}

// `items` frames of a line's buffer from `offset`: a pointer into it when they lie inside, else a
// copy in which what lies outside reads 0.
const float* framesAt(Engine& engine, const float* buffer, std::int64_t offset, std::int32_t items,
                      std::vector<float>& scratch) {
  const std::int64_t floats = 4 * static_cast<std::int64_t>(items);
  if (buffer != nullptr && offset >= 0 && offset + floats <= engine.chunkFloats) return buffer + offset;
  scratch.resize(static_cast<std::size_t>(floats));
  for (std::int64_t i = 0; i < floats; ++i) scratch[i] = engine.sampleAt(buffer, offset + i);
  return scratch.data();
}

void applyGainRamp(Engine& engine, MergeTracker& tracker, float* out, const ControlHandler* controls,
                   double volumeStart, double volumeEnd) {
  const double t = engine.time, d = engine.blockDuration;
  const double panStart = controls != nullptr ? controls->valueAt(t - 0.75 * d, 10, NAN) : NAN;
  const double panEnd = controls != nullptr ? controls->valueAt(t + 0.25 * d, 10, NAN) : NAN;
  const PanGains start = panLaw(volumeStart, panStart), end = panLaw(volumeEnd, panEnd);
  const std::int32_t n = engine.options.blockSize;
  float peaks[2];
  kernels().rampStereo(out, n, start.left, start.right, (end.left - start.left) / n, (end.right - start.right) / n,
                       peaks);
  tracker.peakLeft = peaks[0];
  tracker.peakRight = peaks[1];
}

}  // namespace

void shaderMergeOut(Engine& engine, TrackLineInfo* input, TrackLineInfo* output, SynthShaderInfo& shader,
                    SynthNote& note, double sinceStart, double, double) {
  MergeTracker& tracker = trackerOf(engine, shader, input, output);
  tracker.lastBlock = engine.blockIndex;
  float* out = engine.slotPointer(*output);
  const float* buffer = input != nullptr ? engine.lineBuffer(*input) : nullptr;
  if (out == nullptr || buffer == nullptr) return;
  const KernelTable& k = kernels();
  const std::int32_t n = engine.options.blockSize;
  const std::int32_t half = n / 2;
  const float* window = engine.analyser.window.data();
  const std::int64_t current = engine.lineOffset(*input);
  const float* frame0 = buffer + current;
  const float* frame1 = frame0 + engine.slotFloats;
  k.scaleItems(out, frame0, window, n);
  k.accumulateScaled(out + 4 * static_cast<std::int64_t>(half), frame1, window, half);
  const double t = engine.time, d = engine.blockDuration;
  std::vector<float>& scratch = tracker.scratch;
  const float* tail = nullptr;
  if (std::fabs(tracker.lastTime + d - t) <= 0.001) {
    // The previous block's frame 1, its second half.
    tail = framesAt(engine, buffer,
                    engine.lineOffsetAt(*input, -1) + engine.slotFloats + 4 * static_cast<std::int64_t>(half), half,
                    scratch);
  } else {
    tail = frame0;
  }
  k.accumulateComplement(out, tail, window, half);
  tracker.lastTime = t;

  const ControlHandler* controls = shader.controlsFor(note);
  const double volumeStart = controls != nullptr ? controls->valueAt(t, 7, NAN) : NAN;
  const double volumeEnd = controls != nullptr ? controls->valueAt(t + d, 7, NAN) : NAN;
  applyGainRamp(engine, tracker, out, controls, volumeStart, volumeEnd);

  // The first half block after the note starts holds the frame before it: silence.
  const double frameStep = 1.0 / engine.sampleRateWhole;
  double since = sinceStart;
  for (std::int32_t j = 0; j < n && since < d * 0.5; ++j, since += frameStep) {
    std::fill_n(out + 4 * static_cast<std::int64_t>(j), 4, 0.0f);
  }
}

void shaderEqDelay(Engine& engine, TrackLineInfo* input, TrackLineInfo* output, SynthShaderInfo& shader,
                   SynthNote& note, double, double, double) {
  MergeTracker& tracker = trackerOf(engine, shader, input, output);
  tracker.lastBlock = engine.blockIndex;
  float* out = engine.slotPointer(*output);
  const float* buffer = input != nullptr ? engine.lineBuffer(*input) : nullptr;
  if (out == nullptr || buffer == nullptr) return;
  const KernelTable& k = kernels();
  const std::int32_t n = engine.options.blockSize;
  const std::int32_t half = n / 2;
  const double t = engine.time, d = engine.blockDuration;
  std::vector<float>& scratch = tracker.scratch;
  if (std::fabs(tracker.lastTime + d - t) <= 0.001) {
    const float* previous = framesAt(engine, buffer, engine.lineOffsetAt(*input, -1) + 4 * static_cast<std::int64_t>(half),
                                     n - half, scratch);
    k.copyFloats(out, previous, 4 * static_cast<std::int64_t>(n - half));
  } else {
    k.zeroFloats(out, 4 * static_cast<std::int64_t>(n - half));
  }
  tracker.lastTime = t;
  k.copyFloats(out + 4 * static_cast<std::int64_t>(n - half), buffer + engine.lineOffset(*input),
               4 * static_cast<std::int64_t>(half));

  const ControlHandler* controls = shader.controlsFor(note);
  const double volumeStart = controls != nullptr ? controls->valueAt(t - 0.75 * d, 7, NAN) : NAN;
  const double volumeEnd = controls != nullptr ? controls->valueAt(t + 0.25 * d, 7, volumeStart) : volumeStart;
  applyGainRamp(engine, tracker, out, controls, volumeStart, volumeEnd);
}

}  // namespace tessaro::audio_engine::synth
