/*
 * Varies playback speed by moving a read point through recorded input: each sample is pushed into
 * the delay lines, and the read delay then grows by one minus the speed. processPiece first turns
 * the trigger settings into a request, which startBrake or release carries out, and then runs a
 * state machine once per sample. The machine picks the speed and the targets for level and
 * crossfade, and the output is written in place from the values that follow them. The return to
 * Idle comes at the end of that loop, when the crossfade has fully reached the live signal.
 */
#include "effects/modules/playback/brake.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "effects/modules/dsp/finite_guard.h"
#include "effects/modules/dsp/levels.h"
#include "effects/modules/dsp/rounding.h"
#include "effects/modules/dsp/sample_rate.h"
#include "effects/modules/dsp/svf.h"

namespace tso {

namespace {

constexpr std::array<std::string_view, 2> kClocks = {"ms", "beats"};
constexpr std::array<std::string_view, 3> kTriggers = {"hold", "latch", "depth"};
constexpr std::array<std::string_view, 4> kQuanta = {"off", "1/16", "1/4", "1 beat"};
constexpr std::array<std::string_view, 2> kDirections = {"brake", "back_spin"};

constexpr std::array<ParamSpec, 13> kParams = {{
    {"engage", "Brake", "", ParamKind::Linear, 0.0f, 1.0f, 0.0f, 1, {}},
    {"brake_time", "Brake length", "ms", ParamKind::Time, 50.0f, 8000.0f, 800.0f, 1, {}},
    {"brake_beats", "Brake length (beats)", "beats", ParamKind::Beats, 0.0625f, 16.0f, 2.0f, 1, {}},
    {"brake_clock", "Brake clock", "", ParamKind::Choice, 0.0f, 1.0f, 0.0f, 0, kClocks},
    {"brake_shape", "Brake shape", "", ParamKind::Linear, -1.0f, 1.0f, 0.0f, 0, {}},
    {"restart_time", "Restart", "ms", ParamKind::Linear, 0.0f, 4000.0f, 0.0f, 0, {}},
    {"fade", "Vinyl fade", "", ParamKind::Linear, 0.0f, 1.5f, 0.0f, 0, {}},
    {"darken", "Darken", "%", ParamKind::Linear, 0.0f, 100.0f, 0.0f, 0, {}},
    {"trigger_mode", "Trigger", "", ParamKind::Choice, 0.0f, 2.0f, 0.0f, 0, kTriggers},
    {"trigger_point", "Trigger point", "", ParamKind::Linear, 0.1f, 0.9f, 0.5f, 0, {}},
    {"quantize_start", "Quantise", "", ParamKind::Choice, 0.0f, 3.0f, 0.0f, 0, kQuanta},
    {"direction", "Direction", "", ParamKind::Choice, 0.0f, 1.0f, 0.0f, 0, kDirections},
    {"spin_speed", "Spin speed", "x", ParamKind::Linear, 1.0f, 10.0f, 3.0f, 0, {}},
}};

// Grid steps in beats, indexed by the quantize_start choice; zero means that a start does not
// wait.
constexpr double kQuantumBeats[4] = {0.0, 0.0625, 0.25, 1.0};

// Lands exactly on the target instead of stepping past it, so the later tests for a level of
// exactly 0 and a crossfade of 1 do come true.
float towards(float value, float target, float step) {
  if (value < target) return std::min(target, value + step);
  if (value > target) return std::max(target, value - step);
  return value;
}

}  // namespace

Brake::Brake() { loadDefaults(); }

std::span<const ParamSpec> Brake::params() const { return kParams; }

// A tempo that is not finite counts as 120, and the lower bound keeps divisions by the tempo away
// from zero.
double Brake::clampedTempo(double bpm) { return std::clamp(std::isfinite(bpm) ? bpm : 120.0, 20.0, 300.0); }

double Brake::tailSeconds() const {
  if (paramValue(kEngage) <= 0.0f) return 0.0;
  // A length in beats lasts as long as at the most recent block's tempo, within what processing uses.
  const double length = paramValue(kBrakeClock) >= 0.5f
                            ? std::clamp(double(paramValue(kBrakeBeats)) * 60.0 / lastBpm_, 0.05, 8.0)
                            : double(paramValue(kBrakeTime)) / 1000.0;
  // Two beats at 120 bpm with a 500 ms restart give 1.0 + 0.5 = 1.5 s.
  return length + double(paramValue(kRestartTime)) / 1000.0;
}

double Brake::shapeExponent() const {
  // Shapes -1, 0 and 1 give exponents of about 2.83, 1 and 0.35. While braking, a large exponent
  // loses speed early and a small one holds it until near the end.
  return std::exp2(-1.5 * std::clamp(double(paramValue(kBrakeShape)), -1.0, 1.0));
}

void Brake::prepare(double sampleRate, int) {
  sampleRate_ = usableSampleRate(sampleRate);
  // The capacity lies above the 10.45 s offset limit in processPiece, so the longest read stays
  // within the recorded input.
  for (DelayLine& line : lines_) line.prepare(int(std::ceil(10.5 * sampleRate_)) + 16);
  reset();
}

void Brake::reset() {
  for (DelayLine& line : lines_) line.clear();
  flushCounter_ = 0;
  darkState_[0] = darkState_[1] = 0.0f;
  darkCounter_ = 0;
  capture_ = false;
  state_ = State::Idle;
  speed_ = 1.0;
  offset_ = 0.0;
  progress_ = 0.0;
  startSpeed_ = 1.0;
  shapeExp_ = 1.0;
  backSpin_ = false;
  xfade_ = xfadeTarget_ = 1.0f;
  xfadeStep_ = 0.0f;
  level_ = levelTarget_ = 1.0f;
  // A full level change takes 5 ms. The step depends on the rate, which is why prepare sets
  // sampleRate_ before calling reset.
  levelStep_ = float(1.0 / (0.005 * sampleRate_));
  gate_ = false;
  latched_ = false;
  // Minus one means no start is waiting, whereas 0 would start the brake on the next sample.
  pending_ = -1;
}

void Brake::startBrake() {
  shapeExp_ = shapeExponent();
  backSpin_ = paramValue(kDirection) >= 0.5f;
  spinSpeed_ = double(paramValue(kSpinSpeed));
  // From Idle the delayed signal takes over at once, with no delay yet. From any other state the
  // offset is kept, so a brake engaged during a restart at speed 0.6 slows down from 0.6.
  if (state_ == State::Idle) {
    offset_ = 0.0;
    speed_ = 1.0;
    xfade_ = 0.0f;
    capture_ = true;
    startSpeed_ = 1.0;
  } else if (state_ == State::Stopped) {
    startSpeed_ = 0.0;
  } else {
    startSpeed_ = speed_;
  }
  // Turns round a crossfade to the live signal that a release may have begun.
  xfadeTarget_ = 0.0f;
  progress_ = 0.0;
  levelTarget_ = 1.0f;
  state_ = State::Braking;
  xfadeStep_ = float(1.0 / (0.012 * sampleRate_));
}

void Brake::release() {
  pending_ = -1;
  if (state_ == State::Idle) return;
  // With a restart shorter than one sample the state is left as it is: the old motion runs on
  // under the 12 ms crossfade, and processPiece goes to Idle when that ends.
  if (double(paramValue(kRestartTime)) * 0.001 * sampleRate_ < 1.0) {
    xfadeTarget_ = 1.0f;
  } else {
    shapeExp_ = shapeExponent();
    // After a back spin this can be negative, in which case the restart curve passes through zero
    // on its way up to 1.
    startSpeed_ = state_ == State::Stopped ? 0.0 : speed_;
    progress_ = 0.0;
    xfadeTarget_ = 0.0f;
    levelTarget_ = 1.0f;
    state_ = State::Restarting;
  }
  xfadeStep_ = float(1.0 / (0.012 * sampleRate_));
}

float Brake::readDelayed(int channel, double delay) const {
  return delay < 1.0 ? lines_[channel].readLinear(delay) : lines_[channel].readCubic(delay);
}

void Brake::process(float* const* channels, int numChannels, int numSamples, const Transport* transport) {
  processFiniteStereoAt(
      channels, numChannels, numSamples,
      [&](float* const* stretch, int count, int offset, int length) {
        processPiece(stretch, count, length, transportAt(transport, offset, sampleRate_));
      },
      [&] { reset(); });
}

void Brake::processPiece(float* const* channels, int numChannels, int numSamples, const Transport& transport) {
  const double rate = sampleRate_;
  const double bpm = clampedTempo(transport.bpm);
  lastBpm_ = bpm;
  const double samplesPerBeat = rate * 60.0 / bpm;
  const int trigger = choiceIndex(paramValue(kTriggerMode), 0, 2);
  const float engage = paramValue(kEngage);
  const float point = paramValue(kTriggerPoint);
  bool rising = false;
  // Hysteresis of 0.05 on both sides keeps a wavering control from retriggering: a point of 0.5
  // switches on above 0.55 and off below 0.45.
  if (!gate_ && engage > point + 0.05f) {
    gate_ = true;
    rising = true;
  } else if (gate_ && engage < point - 0.05f) {
    gate_ = false;
  }
  const double brakeLength =
      std::clamp(paramValue(kBrakeClock) >= 0.5f ? double(paramValue(kBrakeBeats)) * samplesPerBeat
                                                 : double(paramValue(kBrakeTime)) * 0.001 * rate,
                 0.05 * rate, 8.0 * rate);
  // At least one sample, because the restart progress is divided by it.
  const double restartLength = std::max(1.0, double(paramValue(kRestartTime)) * 0.001 * rate);
  // Leaves room for the delay that a restart adds, which is at most the restart time: with 4 s the
  // cap is 6.4 s, and 6.4 + 4 stays below the 10.45 s limit.
  const double stopCap = std::clamp(10.4 - double(paramValue(kRestartTime)) * 0.001, 0.5, 8.0) * rate;
  const double offsetLimit = 10.45 * rate;
  const float fade = paramValue(kFade);
  const float darken = paramValue(kDarken) * 0.01f;
  double depthTarget = 1.0;

  if (trigger == 2) {
    latched_ = false;
    pending_ = -1;
    // The outer 2% at each end are dead zones, so full speed and standstill can both be reached:
    // 0.02 gives 0, 0.5 gives 0.5 and 0.98 gives 1.
    const double d = std::clamp((double(engage) - 0.02) / 0.96, 0.0, 1.0);
    depthTarget = 1.0 - d;
    if (state_ == State::Idle) {
      if (d > 0.0) {
        state_ = State::Depth;
        speed_ = 1.0;
        offset_ = 0.0;
        xfade_ = xfadeTarget_ = 0.0f;
        capture_ = true;
      }
    } else if (state_ != State::Depth) {
      // Taking over from another state keeps the current speed and offset, so the read point does
      // not jump.
      state_ = State::Depth;
      levelTarget_ = 1.0f;
    }
  } else {
    if (state_ == State::Depth) {
      latched_ = false;
      release();
    }
    // Hold follows the gate. Latch toggles on a rising edge and otherwise repeats the latched
    // state, so nothing changes between edges.
    const bool want = trigger == 0 ? gate_ : (rising ? !latched_ : latched_);
    if (want && !latched_) {
      latched_ = true;
      const double quantum = kQuantumBeats[choiceIndex(paramValue(kQuantizeStart), 0, 3)];
      if (quantum > 0.0 && transport.isPlaying) {
        const double b = transport.beatPosition;
        // The tolerance lets a position a rounding error past a grid line start now instead of one
        // step later. At beat 3.3 with a step of 1 the next line is 4; with 24000 samples per beat
        // that is a wait of 16800 samples.
        const double next = std::ceil(b / quantum - 1e-9) * quantum;
        pending_ = std::int64_t(std::max(0.0, std::ceil((next - b) * samplesPerBeat - 1e-6)));
      } else {
        pending_ = 0;
      }
    } else if (!want && latched_) {
      latched_ = false;
      // A start still waiting is simply dropped; release is for a brake that has begun.
      if (pending_ >= 0)
        pending_ = -1;
      else
        release();
    }
  }

  for (int i = 0; i < numSamples; ++i) {
    if (++flushCounter_ >= 64) {
      flushCounter_ = 0;
      darkState_[0] = flushTiny(darkState_[0]);
      darkState_[1] = flushTiny(darkState_[1]);
    }
    if (pending_ >= 0) {
      if (pending_ == 0) {
        pending_ = -1;
        startBrake();
      } else {
        --pending_;
      }
    }
    // Recording goes on while idle too, so a back spin finds past input to play. It comes before
    // any output is written, since the buffer is processed in place.
    for (int c = 0; c < numChannels; ++c) lines_[c].push(channels[c][i]);
    if (state_ == State::Idle) continue;
    // Seeds the darkening filter with the present input, so it does not start from a stale state,
    // and forces a fresh coefficient.
    if (capture_) {
      for (int c = 0; c < numChannels; ++c) darkState_[c] = channels[c][i];
      capture_ = false;
      darkCounter_ = 0;
    }
    const double previous = offset_;
    switch (state_) {
      case State::Braking: {
        // A back spin adds length * (1 + spin / (exponent + 1)) to the delay, which is held to 8 s
        // here. Spin 3 with exponent 1 gives a factor of 2.5, so the length is at most 3.2 s.
        const double length =
            backSpin_ ? std::min(brakeLength, 8.0 * rate / (1.0 + spinSpeed_ / (shapeExp_ + 1.0))) : brakeLength;
        progress_ += 1.0 / length;
        speed_ = progress_ < 1.0 ? (backSpin_ ? -spinSpeed_ : startSpeed_) * std::pow(1.0 - progress_, shapeExp_) : 0.0;
        if (std::fabs(speed_) < 0.01 || progress_ >= 1.0) levelTarget_ = 0.0f;
        // Stopped is entered only once the level has faded to silence, so the frozen read point is
        // not heard as a click.
        if (levelTarget_ == 0.0f && level_ == 0.0f) {
          state_ = State::Stopped;
          speed_ = 0.0;
        }
        break;
      }
      case State::Stopped: speed_ = 0.0; break;
      case State::Restarting:
        progress_ += 1.0 / restartLength;
        if (progress_ >= 1.0) {
          // The sound is back at full speed but still late, so CatchUp holds the delay constant
          // while a 30 ms crossfade moves to the live signal.
          xfadeStep_ = float(1.0 / (0.03 * rate));
          state_ = State::CatchUp;
          xfadeTarget_ = 1.0f;
          speed_ = 1.0;
        } else {
          speed_ = startSpeed_ + (1.0 - startSpeed_) * std::pow(progress_, shapeExp_);
        }
        break;
      case State::CatchUp: speed_ = 1.0; break;
      case State::Depth: {
        const double step = 1.0 / brakeLength;
        speed_ = speed_ < depthTarget ? std::min(depthTarget, speed_ + step) : std::max(depthTarget, speed_ - step);
        levelTarget_ = speed_ > 0.01 || depthTarget > 0.01 ? 1.0f : 0.0f;
        // Also gives way to the live signal when the delay passes 8 s: at a steady speed of 0.5 it
        // grows by half a sample per sample and gets there after 16 s.
        if ((depthTarget >= 1.0 && speed_ >= 1.0) || previous > 8.0 * rate) {
          xfadeTarget_ = 1.0f;
          xfadeStep_ = float(1.0 / (0.03 * rate));
        } else {
          xfadeTarget_ = 0.0f;
          xfadeStep_ = float(1.0 / (0.012 * rate));
        }
        break;
      }
      case State::Idle: break;
    }
    // Speed 1 keeps the delay, 0 adds one sample so the read point stands still, and -3 adds four
    // so it runs backwards.
    double offset = previous + 1.0 - speed_;
    if (state_ == State::Stopped) offset = std::min(offset, stopCap);
    offset_ = std::clamp(offset, 0.0, offsetLimit);
    level_ = towards(level_, levelTarget_, levelStep_);
    xfade_ = towards(xfade_, xfadeTarget_, xfadeStep_);
    // A speed of 0.25 with a fade of 0.5 gives a gain of 0.5.
    const float fadeGain = fade > 0.0f ? float(std::pow(std::min(1.0, std::fabs(speed_)), double(fade))) : 1.0f;
    if (darken > 0.0f && --darkCounter_ <= 0) {
      // The cutoff follows the speed, for instance 9 kHz at half speed, and is renewed every 16
      // samples to save work.
      const double cutoff = std::clamp(std::max(150.0, 18000.0 * std::min(1.0, std::fabs(speed_))), 0.001, 0.499 * rate);
      darkCoeff_ = onePoleCoeff(rate, cutoff);
      darkCounter_ = 16;
    }
    float wet = 1.0f, dry = 0.0f;
    if (xfade_ > 0.0f) {
      // Cosine and sine keep the summed power constant; a crossfade of 0 is all delayed signal.
      wet = float(std::cos(double(xfade_) * std::numbers::pi / 2.0));
      dry = float(std::sin(double(xfade_) * std::numbers::pi / 2.0));
    }
    for (int c = 0; c < numChannels; ++c) {
      float y = readDelayed(c, offset_);
      if (darken > 0.0f) y = y + darken * (onePoleStep(darkCoeff_, darkState_[c], y).low - y);
      y *= fadeGain * level_;
      channels[c][i] = xfade_ > 0.0f ? y * wet + channels[c][i] * dry : y;
    }
    if (xfade_ >= 1.0f && xfadeTarget_ >= 1.0f) {
      // If the depth control still asks for a slowdown, the delay starts again from zero at the
      // current speed instead of going idle.
      if (state_ == State::Depth && depthTarget < 1.0) {
        offset_ = 0.0;
        xfade_ = xfadeTarget_ = 0.0f;
      } else {
        levelTarget_ = 1.0f;
        state_ = State::Idle;
        offset_ = 0.0;
        speed_ = 1.0;
        progress_ = 0.0;
        level_ = 1.0f;
      }
    }
  }
}

}  // namespace tso
