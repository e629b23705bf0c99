/*
 * Opens and closes a shared gain from the squared peak of the undelayed input, and applies it to
 * the delayed audio. process first brings the delay in line with the parameters, then processPiece
 * runs the state machine per sample, with updateControl refreshing thresholds and the close
 * coefficient every 16 samples. prepare sets the sample rate and delay capacity before reset,
 * which relies on both.
 */
#include "effects/modules/dynamics/gate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "effects/modules/dsp/finite_guard.h"
#include "effects/modules/dsp/rounding.h"
#include "effects/modules/dsp/sample_rate.h"

namespace tso {

namespace {

constexpr std::array<std::string_view, 2> kLookaheadChoices = {"off", "auto"};

// Row order equals Gate::Param, whose enumerators are used as indices.
constexpr std::array<ParamSpec, 7> kParams = {{
    {"open_db", "Open level", "dBFS", ParamKind::Decibels, -90.0f, 0.0f, -50.0f, 0, {}},
    {"hyst_db", "Close hysteresis", "dB", ParamKind::Decibels, 0.0f, 20.0f, 3.0f, 0, {}},
    {"attack_ms", "Open time", "ms", ParamKind::Time, 0.1f, 50.0f, 2.0f, 0, {}},
    {"hold_ms", "Hold", "ms", ParamKind::Linear, 0.0f, 1000.0f, 30.0f, 0, {}},
    {"release_ms", "Close time", "ms", ParamKind::Time, 2.0f, 4000.0f, 100.0f, 0, {}},
    {"floor_db", "Floor", "dB", ParamKind::Decibels, -90.0f, 0.0f, -90.0f, 0, {}},
    {"lookahead", "Look-ahead", "", ParamKind::Choice, 0.0f, 1.0f, 1.0f, 0, kLookaheadChoices},
}};

// The bottom of the range is full silence, not -90 dB.
float floorGain(float db) { return db <= -90.0f ? 0.0f : std::pow(10.0f, db / 20.0f); }

}  // namespace

Gate::Gate() { loadDefaults(); }

std::span<const ParamSpec> Gate::params() const { return kParams; }

// Look-ahead equals the opening time up to 10 ms, so the gate has opened by the time the onset
// leaves the delay: 2 ms at 48 kHz is 96 samples. Longer opening times are still under way at that
// point.
int Gate::lookaheadSamples() const {
  if (roundHalfAway(paramValue(kLookahead)) != 1) return 0;
  return roundHalfAway(double(std::min(10.0f, paramValue(kAttack))) * 0.001 * sampleRate_);
}

void Gate::applyLookahead() {
  delay_.delay = std::clamp(lookaheadSamples(), 0, delay_.maxDelay);
  latency_.store(delay_.delay, std::memory_order_relaxed);
}

void Gate::prepare(double sampleRate, int) {
  sampleRate = usableSampleRate(sampleRate);
  sampleRate_ = sampleRate;
  // Room for the 10 ms cap in lookaheadSamples; it has to be set before applyLookahead, which
  // clamps to it.
  delay_.setMaxDelay(int(std::ceil(0.01 * sampleRate)));
  applyLookahead();
  openDb_.prepare(sampleRate, 20.0, 1e-5f);
  hysteresisDb_.prepare(sampleRate, 20.0, 1e-5f);
  floorGain_.prepare(sampleRate, 20.0, 1e-7f);
  closeTime_.prepare(sampleRate, 20.0, 1e-4f);
  reset();
}

void Gate::reset() {
  delay_.clear();
  openDb_.snap(paramValue(kOpen));
  hysteresisDb_.snap(paramValue(kHysteresis));
  floorGain_.snap(floorGain(paramValue(kFloor)));
  closeTime_.snap(paramValue(kRelease));
  state_ = State::Closed;
  gain_ = 0.0f;
  phase_ = 0.0f;
  holdCounter_ = 0;
  controlCounter_ = 0;
  // The warm-up covers the look-ahead and at least 5 ms, 240 samples at 48 kHz. A signal found in
  // that time opens the gate without a fade.
  warmup_ = std::max(delay_.delay, roundHalfAway(0.005 * sampleRate_));
}

void Gate::updateControl() {
  openDb_.skip(16);
  hysteresisDb_.skip(16);
  // Thresholds are powers, to compare with squared samples, hence the division by 10: -50 dB gives
  // 1e-5.
  openThreshold_ = std::pow(10.0f, openDb_.value / 10.0f);
  closeThreshold_ = std::pow(10.0f, (openDb_.value - hysteresisDb_.value) / 10.0f);
  if (closeTime_.moving) closeTime_.skip(16);
  // The close time is a time constant: after 100 ms at that setting the gain is down to about 37%,
  // not to zero.
  closeCoeff_ = float(std::exp(-1.0 / (double(closeTime_.linearValue) * 0.001 * sampleRate_)));
}

void Gate::process(float* const* channels, int numChannels, int numSamples, const Transport*) {
  if (numChannels < 1 || numSamples < 1) return;
  // The look-ahead is the latency: a change of it takes effect now, with a reset, so the latency
  // reported always matches the delay in use.
  if (std::clamp(lookaheadSamples(), 0, delay_.maxDelay) != delay_.delay) {
    // The new delay goes in before the reset, which derives the warm-up from it.
    applyLookahead();
    reset();
  }
  processFiniteStereo(
      channels, numChannels, numSamples,
      [&](float* const* stretch, int count, int length) { processPiece(stretch, count, length); }, [&] { reset(); });
}

void Gate::processPiece(float* const* channels, int numChannels, int numSamples) {
  openDb_.setTarget(paramValue(kOpen));
  hysteresisDb_.setTarget(paramValue(kHysteresis));
  floorGain_.setTarget(floorGain(paramValue(kFloor)));
  closeTime_.setTargetIfChanged(paramValue(kRelease));
  phaseStep_ = 1.0f / std::max(1.0f, float(double(paramValue(kAttack)) * 0.001 * sampleRate_));
  holdSamples_ = roundHalfAway(double(paramValue(kHold)) * 0.001 * sampleRate_);

  for (int i = 0; i < numSamples; ++i) {
    if (controlCounter_ == 0) updateControl();
    controlCounter_ = (controlCounter_ + 1) & 15;

    float peak = 0.0f;
    for (int c = 0; c < numChannels; ++c) peak = std::max(peak, channels[c][i] * channels[c][i]);
    const int warm = warmup_;
    if (warmup_ > 0) --warmup_;

    if (peak >= openThreshold_) {
      holdCounter_ = holdSamples_;
      if (state_ == State::Closed) {
        if (warm > 0) {
          state_ = State::Open;
          gain_ = 1.0f;
        } else {
          state_ = State::Opening;
          // Inverts the raised cosine to resume from the current gain when the gate reopens
          // mid-close: a gain of 0.25 gives a phase of 1/3, so there is no jump.
          phase_ = std::acos(std::clamp(1.0f - 2.0f * gain_, -1.0f, 1.0f)) / std::numbers::pi_v<float>;
        }
      }
    } else if (peak >= closeThreshold_) {
      // Between the two thresholds the hold is refilled but a closed gate stays closed; this is
      // the hysteresis.
      if (state_ != State::Closed) holdCounter_ = holdSamples_;
    } else if (holdCounter_ > 0) {
      --holdCounter_;
    }

    switch (state_) {
      case State::Opening:
        // An opening runs to its end even if the input drops meanwhile; closing is decided in the
        // Open state.
        phase_ += phaseStep_;
        if (phase_ >= 1.0f) {
          state_ = State::Open;
          gain_ = 1.0f;
        } else {
          gain_ = 0.5f - 0.5f * std::cos(std::numbers::pi_v<float> * phase_);
        }
        break;
      case State::Open:
        // The level test matters when the hold is 0, where the counter alone would close the gate
        // at once.
        if (holdCounter_ == 0 && peak < closeThreshold_) state_ = State::Closed;
        break;
      case State::Closed:
        if (gain_ > 0.0f) {
          gain_ *= closeCoeff_;
          if (gain_ < 1e-7f) gain_ = 0.0f;
        }
        break;
    }

    const float floor = floorGain_.next();
    // Scales the gain into the range from floor to 1: a floor of 0.1 and a gain of 0.5 give 0.55.
    // A gain of 1 leaves the sample untouched whatever the floor.
    const float g = 1.0f - (1.0f - floor) * (1.0f - gain_);
    for (int c = 0; c < numChannels; ++c) {
      float y = delay_.process(c, channels[c][i]);
      if (g != 1.0f) y *= g;
      channels[c][i] = y;
    }
  }
}

}  // namespace tso
