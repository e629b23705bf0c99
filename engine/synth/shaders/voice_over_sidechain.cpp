// "VOICE_OVER_SIDECHAIN": ducks a channel under the voice-over channel. An envelope follower on
// the voice-over's merged output drives a soft-knee gain of ratio 6, never below about -9 dB.
#include <algorithm>
#include <cmath>
#include <memory>

#include "engine/synth/channels/control_handler.h"
#include "engine/synth/engine.h"
#include "engine/synth/shaders/merge_tracker.h"
#include "engine/synth/shaders/shader_dispatch.h"

namespace tessaro::audio_engine::synth {
namespace {

// The knee runs from kInverseRoot2 to kRoot2, 3 dB either side of the reference. kFloor is about
// 0.355 and kHeadroom about 1.995, which puts the reference 6 dB above the threshold control.
const double kInverseRoot2 = 1 / std::sqrt(2.0);
const double kRoot2 = std::sqrt(2.0);
const double kFloor = std::pow(10.0, -0.45);
const double kHeadroom = std::pow(10.0, 0.3);

double smooth(double x) { return (3.0 - 2.0 * x) * (x * x); }

// x is the envelope divided by the reference. Above the knee the gain is x^(-5/6), so x = 2 gives
// about 0.56; from about x = 3.47 the curve would fall below kFloor, which holds it there.
double duckGain(double x) {
  double gain = 1.0;
  if (x > kInverseRoot2) {
    gain = x > 1 ? std::pow(x, 1.0 / 6) / x : 1.0;
    if (x < kRoot2) {
      // s rises from 0 to 1 across the knee, so the gain leaves 1 and joins the plain curve at
      // kRoot2 without a step.
      const double s = smooth((x - kInverseRoot2) / (kRoot2 - kInverseRoot2));
      gain = s * gain + (1 - s);
    }
  }
  return Engine::jsMax(gain, kFloor);
}

// Share of the old envelope kept per frame: 10 ms at 48000 frames a second gives exp(-1/480),
// about 0.998. A time that is zero, negative or NaN gives 0, and the envelope then jumps straight
// to the level.
double coefficient(double seconds, double ms) { return ms > 0 ? std::exp(-seconds / (ms / 1000)) : 0.0; }

}  // namespace

void shaderVoiceOverSidechain(Engine& engine, TrackLineInfo* input, TrackLineInfo* output, SynthShaderInfo& shader,
                              SynthNote& note, double, double, double) {
  if (!shader.state) shader.state = std::make_unique<VoiceOverSidechainTracker>(input, output, &engine);
  auto& tracker = static_cast<VoiceOverSidechainTracker&>(*shader.state);
  SynthShaderInfo* source = shader.params.sideInput;
  const bool restarted = source != nullptr && engine.isReleased(source->mixer);
  // After a skipped block or a restarted source the old envelope no longer describes what is
  // playing. A lastBlock of -1 marks a tracker that has not run yet.
  if ((tracker.lastBlock != -1 && engine.blockIndex > tracker.lastBlock + 1) || restarted) tracker.envelope = 0.0;
  tracker.lastBlock = engine.blockIndex;
  const ControlHandler* controls = shader.controlsFor(note);
  const double t = engine.time;
  const double thresholdDb = controls != nullptr ? controls->valueAt(t, 167, NAN) : NAN;
  // The negated test also catches NaN, so missing controls or a missing threshold end in a plain
  // copy. Below this point controls is known to be non-null.
  if (!(thresholdDb <= -1) || source == nullptr) {
    tracker.envelope = 0.0;
    engine.copyLine(input, output);
    return;
  }
  float* out = engine.slotPointer(*output);
  const float* in = input != nullptr ? engine.slotPointer(*input) : nullptr;
  if (out == nullptr) return;
  const double frame = 1.0 / engine.sampleRateWhole;
  const double attack = coefficient(frame, controls->valueAt(t, 168, NAN));
  const double release = coefficient(frame, controls->valueAt(t, 169, NAN));
  // A threshold of -20 dB gives 0.1 * 1.995, about 0.2. The 1e-7 minimum keeps the later division
  // by reference away from zero.
  const double reference = std::max(std::pow(10.0, thresholdDb / 20), 1e-7) * kHeadroom;

  // The voice-over's output as it stood before this pass: this block's when it already ran, the
  // previous one's when it ran last block, none otherwise.
  const float* sideBuffer = nullptr;
  std::int64_t sideOffset = 0;
  const auto* state = dynamic_cast<const MixerTracker*>(source->snapshotState);
  if (state != nullptr && state->outputLine != nullptr && !restarted) {
    if (source->snapshotLastBlock == engine.blockIndex) {
      sideBuffer = engine.lineBuffer(*state->outputLine);
      sideOffset = engine.lineOffset(*state->outputLine);
    } else if (source->snapshotLastBlock == engine.blockIndex - 1) {
      sideBuffer = engine.lineBuffer(*state->outputLine);
      sideOffset = engine.lineOffsetAt(*state->outputLine, -1);
    }
  }
  const std::int32_t n = engine.options.blockSize;
  double envelope = tracker.envelope;
  for (std::int32_t j = 0; j < n; ++j) {
    double level = 0.0;
    if (sideBuffer != nullptr) {
      for (int k = 0; k < 4; ++k) {
        level = Engine::jsMax(level, std::fabs(engine.sampleAt(sideBuffer, sideOffset + 4 * j + k)));
      }
    }
    const double coefficientNow = envelope < level ? attack : release;
    envelope = (1 - coefficientNow) * level + coefficientNow * envelope;
    // A non-finite envelope starts again from silence instead of ducking until the next gap.
    if (!std::isfinite(envelope)) envelope = 0.0;
    const double gain = duckGain(envelope / reference);
    for (int k = 0; k < 4; ++k) out[4 * j + k] = in != nullptr ? static_cast<float>(in[4 * j + k] * gain) : 0.0f;
  }
  tracker.envelope = envelope;
}

}  // namespace tessaro::audio_engine::synth
