// "flanger-delay": a bit crusher, a flanger and a multi-tap echo that read the input line's
// history (the line keeps several seconds of blocks for it).
#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

#include "engine/core/math/js_math.h"
#include "engine/core/math/js_number_conversions.h"
#include "engine/synth/channels/control_handler.h"
#include "engine/synth/engine.h"
#include "engine/synth/kernels/kernel_table.h"
#include "engine/synth/shaders/merge_tracker.h"
#include "engine/synth/shaders/shader_dispatch.h"

namespace tessaro::audio_engine::synth {
namespace {

// The input line's blocks as one history ending with the current block.
class History {
 public:
  // Keeps references to the engine and the line, so it must not outlive them; the shader makes one
  // per block on its stack. The span is the ring's length in seconds: 100 slots of 0.01 s reach
  // back 1 s.
  History(Engine& engine, const TrackLineInfo& line)
      : engine_(engine),
        line_(line),
        buffer_(engine.lineBuffer(line)),
        frames_(engine.options.blockSize),
        rate_(engine.sampleRateWhole),
        span_(line.slotCount * engine.blockDuration) {}

  // Whether a delay (seconds, 0 or less) lies within the history.
  bool within(double delay) const { return delay <= 0 && delay >= -span_; }

  // The stereo value `delay` seconds before frame j of the current block, interpolated between
  // the two frames around it.
  void read(std::int32_t j, double delay, double& left, double& right) const {
    const double x = delay * rate_;
    const double whole = std::trunc(x);
    // The delay is 0 or negative and trunc rounds it towards 0, so `frame` is the newer neighbour
    // and the fraction weights the older one. At 1000 Hz a delay of -0.01025 s is -10.25 frames:
    // 0.75 of frame j - 10 plus 0.25 of frame j - 11.
    const double fraction = -x - std::floor(-x);
    const std::int64_t frame = j + static_cast<std::int64_t>(whole);
    double l0, r0, l1, r1;
    frameAt(frame, l0, r0);
    frameAt(frame - 1, l1, r1);
    left = l0 * (1 - fraction) + l1 * fraction;
    right = r0 * (1 - fraction) + r1 * fraction;
  }

 private:
  // A frame counted from the current block's first (negative: earlier blocks); 0 where the ring
  // holds no such frame.
  void frameAt(std::int64_t frame, double& left, double& right) const {
    left = right = 0.0;
    if (buffer_ == nullptr || line_.slotCount <= 0) return;
    // Rounds down for negative frames, where plain division would round towards 0 and put them in
    // the current block. With 128 frames per block, -1 and -128 belong to block -1 and -129 to
    // block -2.
    const std::int64_t block = frame >= 0 ? frame / frames_ : -((-frame + frames_ - 1) / frames_);
    // Later blocks are not written yet, and those slotCount or more back have been overwritten in
    // the ring.
    if (block > 0 || block <= -line_.slotCount) return;
    const std::int64_t within = frame - block * frames_;
    // The remainder of a negative number is negative in C++, so the count is added and the
    // remainder taken again: one slot into a ring of 8, block -3 lands on run index 6.
    const std::int64_t runIndex = ((line_.slot - line_.firstSlot + block) % line_.slotCount + line_.slotCount) %
                                  line_.slotCount;
    const std::int64_t slot = line_.firstSlot + runIndex;
    const std::int64_t offset = (slot % engine_.options.slotsPerChunk) * engine_.slotFloats + 4 * within;
    left = engine_.sampleAt(buffer_, offset);
    right = engine_.sampleAt(buffer_, offset + 1);
  }

  Engine& engine_;
  const TrackLineInfo& line_;
  const float* buffer_;
  std::int32_t frames_;
  double rate_;
  double span_;
};

}  // namespace

void shaderFlangerDelay(Engine& engine, TrackLineInfo* input, TrackLineInfo* output, SynthShaderInfo& shader,
                        SynthNote& note, double, double, double) {
  if (!shader.state) shader.state = std::make_unique<EffectTracker>(input, output, &engine);
  auto& tracker = static_cast<EffectTracker&>(*shader.state);
  float* out = engine.slotPointer(*output);
  const float* in = input != nullptr ? engine.slotPointer(*input) : nullptr;
  // Comes before the early return, so a block without an output slot still passes through here.
  if (input != nullptr) engine.clearHistoryAfterGap(tracker, *input);
  if (out == nullptr || in == nullptr) return;
  const ControlHandler* controls = shader.controlsFor(note);
  const double t = engine.time, d = engine.blockDuration;
  auto control = [&](double at, std::uint32_t number) {
    return controls != nullptr ? controls->valueAt(at, number, NAN) : NAN;
  };
  const double flangerTime = control(t, 20) / 1000;
  const double flangerRate = control(t, 21);
  const double spacing = control(t, 90) / 1000;
  const double feedbackStart = control(t, 91), feedbackEnd = control(t + d, 91);
  const double crusher = control(t, 180);
  const double wet = control(t, 92);
  const double peakFeedback = Engine::jsMax(feedbackStart, feedbackEnd);
  // Enough taps for the echo to fade by exp(-10), about -87 dB, and at most 200. A feedback of 0.5
  // gives 14.4, which the loop below turns into 15 taps.
  const double taps = Engine::jsMin(Engine::jsMin(-10 / std::log(peakFeedback), std::floor(8000 / spacing)), 200.0);
  const bool echo = (feedbackStart > 0 || feedbackEnd > 0) && wet > 0;
  const std::int32_t n = engine.options.blockSize;
  // With all three effects off the block is copied without building a history. The echo counts as
  // off only when the feedback is not above 0 at either end of the block.
  if (flangerTime <= 0 && crusher == 0 && !echo && input->slot >= input->firstSlot) {
    for (std::int32_t j = 0; j < n; ++j) {
      out[4 * j] = in[4 * j];
      out[4 * j + 1] = in[4 * j + 1];
      out[4 * j + 2] = 0.0f;
      out[4 * j + 3] = 0.0f;
    }
    return;
  }
  const History history(engine, *input);
  const double frameStep = 1.0 / engine.sampleRateWhole;
  // Starts from the engine's time rather than from 0, so that the flanger's sine runs on smoothly
  // from block to block.
  double clock = t;
  for (std::int32_t j = 0; j < n; ++j, clock += frameStep) {
    double left = in[4 * j], right = in[4 * j + 1];
    if (crusher != 0) {
      // Rounds to a multiple of the crusher value: with 0.25, a sample of 0.3 becomes 0.25.
      left = jsmath::round(left / crusher) * crusher;
      right = jsmath::round(right / crusher) * crusher;
    }
    const double feedback = (1 - static_cast<double>(j) / n) * feedbackEnd + (static_cast<double>(j) / n) * feedbackStart;
    if (flangerTime > 0) {
      // Taps beyond the history add nothing.
      left = right = 0.0;
      if (history.within(-flangerTime)) history.read(j, -flangerTime, left, right);
      // The second tap swings between no delay and twice flangerTime: 5 ms sweeps from 0 to 10 ms
      // around the fixed tap at 5 ms. Each contributes half.
      const double sweep = -flangerTime - core::jsmath::sin(2 * std::numbers::pi * flangerRate * clock) * flangerTime;
      double sweepLeft = 0.0, sweepRight = 0.0;
      if (history.within(sweep)) history.read(j, sweep, sweepLeft, sweepRight);
      left = 0.5 * left + 0.5 * sweepLeft;
      right = 0.5 * right + 0.5 * sweepRight;
    }
    if (feedback > 0 && wet > 0) {
      const double dryLeft = left, dryRight = right;
      double sumLeft = dryLeft, sumRight = dryRight;
      double gain = feedback;
      // The gain falls in the loop header, so a tap skipped by continue still counts towards the
      // decay. Taps read the input's history and not the output, so the repeats come from this
      // loop alone and cannot build up between blocks.
      for (std::int32_t i = 0; i < taps; ++i, gain *= feedback) {
        // The gaps widen by 9 ms beyond the spacing: with 0.25 s the first taps lie 0.003, 0.262
        // and 0.521 s back.
        const double delay = -i * spacing - (3 * i + 1) * 0.003;
        if (!history.within(delay)) continue;
        double tapLeft, tapRight;
        history.read(j, delay, tapLeft, tapRight);
        sumLeft += tapLeft * gain;
        sumRight += tapRight * gain;
      }
      // The sums already contain the dry signal, so this equals dry + wet x echoes: the dry level
      // stays the same at any wet setting.
      left = (1 - wet) * dryLeft + wet * sumLeft;
      right = (1 - wet) * dryRight + wet * sumRight;
    }
    out[4 * j] = static_cast<float>(left);
    out[4 * j + 1] = static_cast<float>(right);
    out[4 * j + 2] = 0.0f;
    out[4 * j + 3] = 0.0f;
  }
}

}  // namespace tessaro::audio_engine::synth
