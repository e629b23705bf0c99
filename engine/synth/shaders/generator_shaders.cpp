// The shaders that need no state of their own: a square-wave metronome click, noise from the
// engine's random source, and the mix-down that adds a chain's line into a shared line.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/core/math/js_math.h"
#include "engine/synth/channels/control_handler.h"
#include "engine/synth/engine.h"
#include "engine/synth/kernels/kernel_table.h"
#include "engine/synth/shaders/shader_dispatch.h"

namespace tessaro::audio_engine::synth {
namespace {

namespace jsmath = core::jsmath;

double controlAt(const ControlHandler* controls, double time, std::uint32_t control) {
  // Without controls the volume is NaN, and so is the amplitude made from it; generated() then
  // turns the samples into silence.
  return controls != nullptr ? controls->valueAt(time, control, NAN) : NAN;
}

// A generated sample: NaN and -0 become +0.
float generated(double value) { return std::isnan(value) || value == 0.0 ? 0.0f : static_cast<float>(value); }

}  // namespace

void shaderMetronome(Engine& engine, TrackLineInfo*, TrackLineInfo* output, SynthShaderInfo& shader, SynthNote& note,
                     double sinceStart, double from, double to) {
  float* out = engine.slotPointer(*output);
  if (out == nullptr) return;
  const ControlHandler* controls = shader.controlsFor(note);
  const double t = engine.time, d = engine.blockDuration;
  const double amplitudeStart = jsmath::pow(10.0, controlAt(controls, t, 7) / 20) * note.gain;
  const double amplitudeEnd = jsmath::pow(10.0, controlAt(controls, t + d, 7) / 20) * note.gain;
  // Twelve note numbers double the frequency; note 69 gives 440 Hz.
  const double frequency = jsmath::pow(2.0, note.noteNumber / 12.0) * 8.175798915643707;
  const std::int32_t n = engine.options.blockSize;
  const double frameStep = 1.0 / engine.options.sampleRate;
  // Two clocks run side by side: `time` covers from..to and sets the pitch, while `since` advances
  // by the sample rate and sets the decay. The decay thus keeps its length when from..to is
  // stretched.
  const double timeStep = (to - from) / n;
  // The ramp stops one step short of amplitudeEnd, the value for time t + d, where the next
  // block's ramp starts, so the level has no jump at the boundary.
  const double amplitudeStep = (amplitudeEnd - amplitudeStart) / n;
  double time = from, amplitude = amplitudeStart, since = sinceStart;
  for (std::int32_t k = 0; k < n; ++k) {
    float value = 0.0f;
    // Frames before the note's start stay silent, but the clocks and the ramp below still advance,
    // so a start in mid-block falls on its own frame.
    if (since >= 0) {
      const double phase = std::fmod(time * std::numbers::pi * 2 * frequency, 2 * std::numbers::pi);
      const double sign = phase > std::numbers::pi ? -1.0 : 1.0;
      // The click decays to about 0.37 after 10 ms and 0.007 after 50 ms.
      value = generated(jsmath::exp(-100 * since) * sign * amplitude);
    }
    out[4 * k] = value;
    out[4 * k + 1] = value;
    since += frameStep;
    time += timeStep;
    amplitude += amplitudeStep;
  }
}

void shaderNoise(Engine& engine, TrackLineInfo*, TrackLineInfo* output, SynthShaderInfo& shader, SynthNote& note,
                 double sinceStart, double, double) {
  float* out = engine.slotPointer(*output);
  if (out == nullptr) return;
  const ControlHandler* controls = shader.controlsFor(note);
  const double t = engine.time, d = engine.blockDuration;
  const double spread = controlAt(controls, t, 202);
  const double amplitudeStart = jsmath::pow(10.0, controlAt(controls, t, 7) / 20) * note.gain;
  const double amplitudeEnd = jsmath::pow(10.0, controlAt(controls, t + d, 7) / 20) * note.gain;
  const std::int32_t n = engine.options.blockSize;
  const double frameStep = 1.0 / engine.options.sampleRate;
  const double amplitudeStep = (amplitudeEnd - amplitudeStart) / n;
  double amplitude = amplitudeStart, since = sinceStart;
  for (std::int32_t k = 0; k < n; ++k) {
    float left = 0.0f, right = 0.0f;
    if (since >= 0 && since < note.duration) {
      // Three numbers are drawn per sounding frame, in this order, and none outside the note.
      // Changing that shifts the sequence for whatever draws from the engine next.
      const double r1 = engine.random(), r2 = engine.random(), r3 = engine.random();
      // Spread blends a shared noise with one of each side's own: 0 makes left and right equal, 1
      // makes them independent, and 0.5 takes half of each.
      const double common = (1 - 2 * r3) * (1 - spread);
      left = generated(((1 - 2 * r1) * spread + common) * amplitude);
      right = generated(((1 - 2 * r2) * spread + common) * amplitude);
    }
    out[4 * k] = left;
    out[4 * k + 1] = right;
    since += frameStep;
    amplitude += amplitudeStep;
  }
}

void shaderMixdown(Engine& engine, TrackLineInfo* input, TrackLineInfo* output, SynthShaderInfo&, SynthNote&, double,
                   double, double) {
  if (input == nullptr) return;
  const float* in = engine.slotPointer(*input);
  float* out = engine.slotPointer(*output);
  if (in == nullptr || out == nullptr) return;
  // The smaller slot count keeps the sum inside both lines: two slots of input into a one-slot
  // output add one slot. A count below 1 is treated as 1.
  const std::int64_t slots = std::max(std::min(input->slotsPerBlock, output->slotsPerBlock), 1);
  // Adds to what the output holds instead of replacing it, so that several chains can share the
  // line; running it twice for one block would double the chain.
  kernels().addInto(out, in, engine.slotFloats * slots);
}

}  // namespace tessaro::audio_engine::synth
