/*
 * Runs the node tree between a dry and a wet path, with bypass, mixing and an output guard.
 * process cuts the block into chunks of at most maxBlock_, processChunk cuts those at control
 * ticks where parameters change, and renderSegment does the audio work on each piece. Sleeping,
 * muting and flushing are states carried from segment to segment. prepare must come first, as
 * process leaves the audio untouched until then; the wet amount, output level and engagement are
 * atomics that rendering picks up by itself.
 */
#include "effects/rack/rack.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "effects/modules/dsp/rounding.h"

namespace tso {

namespace {

constexpr float kQuietContribution = 3.1622778e-05f;  // -90 dBFS

// The bottom of the range is true silence: -60 dB gives 0, while -6 dB gives about 0.5.
float gainOfDb(float db) { return db <= -60.0f ? 0.0f : std::pow(10.0f, db * 0.05f); }

}  // namespace

Rack::Rack() {
  wetRamp_.snap(0.0f);
  outputGainRamp_.snap(0.0f);
  bypassRamp_.snap(0.0f);
}

std::unique_ptr<Rack> Rack::create() { return std::make_unique<Rack>(); }

float Rack::outputGain() const { return gainOfDb(outputDb()); }

void Rack::prepare(double sampleRate, int maxBlock) {
  sampleRate_ = sampleRate;
  maxBlock_ = std::max(maxBlock, 1);
  controls_.prepare(sampleRate);
  mappings_.prepare(sampleRate);
  root_.prepare(sampleRate, maxBlock_);
  const int rootLatency = root_.latencySamples();
  // -1 stands for no global latency and can never win the maximum below.
  globalLatencySamples_ = globalLatencyMs_ >= 0.0 ? roundHalfAway(globalLatencyMs_ * 0.001 * sampleRate) : -1;
  latency_ = std::max(rootLatency, globalLatencySamples_);
  // Pads the wet path so that both paths arrive together: a root of 100 samples under a global 480
  // gets 380 more, and the dry path gets 480. If the root needs more than the global value, the
  // padding is 0 and latencyError reports it.
  wetDelay_.prepare(latency_ - rootLatency);
  dryDelay_.prepare(latency_);
  for (std::vector<float>& buffer : dryBuffers_) buffer.resize(std::size_t(maxBlock_), 0.0f);
  bypassCurve_.resize(std::size_t(maxBlock_), 0.0f);
  wetRamp_.prepare(sampleRate, 10.0);
  outputGainRamp_.prepare(sampleRate, 5.0);
  bypassRamp_.prepare(sampleRate, 10.0);
  guard_.prepare(sampleRate, ceilingDb_);
  prepared_ = true;
  reset();
}

void Rack::reset() {
  controls_.resetRamps();
  // Priming reads the controls, so their ramps are settled first; the counter is taken afterwards
  // so that the first tick does not see an old change.
  mappings_.prime(controls_);
  changeCounterSeen_ = mappings_.changeCounter();
  root_.reset();
  dryDelay_.reset();
  wetDelay_.reset();
  wetRamp_.snap(wet());
  outputGainRamp_.snap(outputGain());
  guard_.release();
  samplePosition_ = 0;
  wetMuted_ = false;
  silentWetSamples_ = 0;
  flushCountdown_ = 0;
  engagedNow_ = engaged();
  bypassRamp_.snap(engagedNow_ ? 0.0f : 1.0f);
  // A disengaged rack starts asleep. The nodes have just been reset, so waking need not do it
  // again.
  sleeping_ = !engagedNow_;
  resetOnWake_ = false;
  bypassedSamples_ = 0;
  quietSamples_ = 0;
  idle_.store(!engagedNow_, std::memory_order_relaxed);
}

void Rack::process(float* const* channels, int channelCount, int frameCount, const Transport& transport) {
  if (!prepared_ || frameCount <= 0 || channelCount <= 0) return;
  // Channels beyond the second are left as they are.
  const int count = std::min(channelCount, 2);
  for (int offset = 0; offset < frameCount; offset += maxBlock_) {
    const int frames = std::min(maxBlock_, frameCount - offset);
    float* chunk[2] = {channels[0] + offset, count > 1 ? channels[1] + offset : nullptr};
    processChunk(chunk, count, frames, transportAt(&transport, offset, sampleRate_));
  }
}

void Rack::processChunk(float* const* channels, int channelCount, int frames, const Transport& transport) {
  ModulatorSet& modulators = mappings_.modulators();
  modulators.syncTransport(samplePosition_, transport);
  engagedNow_ = engaged();
  modulators.setEngaged(engagedNow_, samplePosition_);
  const bool continuous = mappings_.hasModulators();
  int pieceStart = 0;
  int frame = 0;
  while (frame < frames) {
    // Ticks follow the running sample counter and not the chunk start, so they fall on the same
    // samples whatever the host's block size.
    const int phase = int(samplePosition_ % ControlBank::kTickSamples);
    if (phase == 0) {
      // With modulators, parameters may move at each tick, so each tick ends the segment; without
      // them a segment runs on until a mapping changes something.
      if (continuous && frame > pieceStart) {
        renderSegment(channels, channelCount, pieceStart, frame - pieceStart, transport);
        pieceStart = frame;
      }
      bool changed = controls_.tick();
      const std::uint32_t counter = mappings_.changeCounter();
      if (counter != changeCounterSeen_) {
        changeCounterSeen_ = counter;
        changed = true;
      }
      if (mappings_.tick(controls_, samplePosition_, changed)) {
        // The audio before this tick must be rendered with the old values before the new ones are
        // applied.
        if (frame > pieceStart) renderSegment(channels, channelCount, pieceStart, frame - pieceStart, transport);
        mappings_.applyChanged();
        pieceStart = frame;
      }
    }
    const int step = std::min(ControlBank::kTickSamples - phase, frames - frame);
    frame += step;
    samplePosition_ += step;
  }
  if (frames > pieceStart) renderSegment(channels, channelCount, pieceStart, frames - pieceStart, transport);
}

void Rack::renderSegment(float* const* chunk, int channelCount, int offset, int n, const Transport& chunkTransport) {
  const float w = wet();
  if (engagedNow_) {
    if (sleeping_) wake(w);
    bypassRamp_.setTarget(0.0f);
  } else {
    bypassRamp_.setTarget(1.0f);
  }

  if (autoSleep_ && !sleeping_) {
    const bool quiet = !wetRamp_.moving() && wetRamp_.value == 0.0f && wetRamp_.target == 0.0f;
    bool tailFinished = false;
    if (quiet) {
      // The root counts as rung out after its longest tail, but no sooner than half a second; an
      // infinite tail never finishes.
      const double tail = maxTailSeconds(root_);
      tailFinished = std::isfinite(tail) && double(silentWetSamples_) >= std::max(tail, 0.5) * sampleRate_;
    }
    if (w > 0.0f) {
      // The root's state is stale, so it is cleared before the wet signal returns. The countdown
      // then keeps the mix dry for the rack's latency while the wet path refills.
      if (wetMuted_ || tailFinished) {
        root_.reset();
        wetDelay_.reset();
        outputGainRamp_.snap(outputGain());
        flushCountdown_ = latency_;
        silentWetSamples_ = 0;
      }
      wetMuted_ = false;
    } else if (!wetMuted_ && tailFinished) {
      wetMuted_ = true;
    }
  }

  // Splits where the flush ends, so the wet ramp starts on that very sample: 100 samples left in a
  // segment of 256 give pieces of 100 and 156. This comes before the signal feed and the dry
  // delay, so those see each sample once.
  if (flushCountdown_ > 0 && flushCountdown_ < n) {
    const int first = flushCountdown_;
    renderSegment(chunk, channelCount, offset, first, chunkTransport);
    renderSegment(chunk, channelCount, offset + first, n - first, chunkTransport);
    return;
  }

  float* channels[2] = {chunk[0] + offset, channelCount > 1 ? chunk[1] + offset : nullptr};
  const Transport transport = transportAt(&chunkTransport, offset, sampleRate_);
  mappings_.feedSignals(n);
  float* dry[2] = {dryBuffers_[0].data(), dryBuffers_[1].data()};
  // Runs during sleep too, which keeps the latency constant and the dry signal unbroken when the
  // rack goes to sleep or wakes.
  dryDelay_.process(channels, dry, channelCount, n);
  if (sleeping_) {
    copyChannels(dry, channels, channelCount, n);
    return;
  }

  // The curve is stored because ring-out needs it twice, for the input fade here and for the dry
  // gain in the mix.
  const bool moving = bypassRamp_.moving();
  if (moving)
    for (int i = 0; i < n; ++i) bypassCurve_[std::size_t(i)] = bypassRamp_.next();
  const float h = bypassRamp_.value;
  const bool ringOut = tail_ == TailMode::RingOut;
  // Ring-out fades what goes into the effects and not what comes out, so their tails decay
  // naturally.
  if (ringOut && (moving || h != 0.0f)) {
    for (int c = 0; c < channelCount; ++c)
      for (int i = 0; i < n; ++i) channels[c][i] *= 1.0f - (moving ? bypassCurve_[std::size_t(i)] : h);
  }

  wetRamp_.setTarget(flushCountdown_ > 0 ? 0.0f : w);
  if (flushCountdown_ > 0) flushCountdown_ = std::max(flushCountdown_ - n, 0);
  // Read after setTarget, so it includes a ramp that starts with this segment.
  const std::int32_t rampBefore = wetRamp_.remaining;
  outputGainRamp_.setTarget(outputGain());

  if (wetMuted_) {
    for (int c = 0; c < channelCount; ++c) std::memset(channels[c], 0, std::size_t(n) * sizeof(float));
  } else {
    root_.process(channels, channelCount, n, transport, nullptr);
    if (outputGainRamp_.moving()) {
      // Samples are the outer loop so that the ramp advances once per sample and both channels get
      // the same gain.
      for (int i = 0; i < n; ++i) {
        const float g = outputGainRamp_.next();
        for (int c = 0; c < channelCount; ++c) channels[c][i] *= g;
      }
    } else if (outputGainRamp_.value != 1.0f) {
      const float g = outputGainRamp_.value;
      for (int c = 0; c < channelCount; ++c)
        for (int i = 0; i < n; ++i) channels[c][i] *= g;
    }
    wetDelay_.process(channels, channels, channelCount, n);
  }

  float loudest = 0.0f;
  const bool cutAndBypassed = !moving && h == 1.0f && !ringOut;
  if (cutAndBypassed) {
    copyChannels(dry, channels, channelCount, n);
  } else if (moving || h != 0.0f || rampBefore > 0) {
    for (int i = 0; i < n; ++i) {
      const float b = moving ? bypassCurve_[std::size_t(i)] : h;
      if (rampBefore > 0 && wetRamp_.moving()) wetRamp_.next();
      const MixGains g = mixLawGains(mixLaw_, wetRamp_.value);
      // With b = 0.5, g.dry = 0.3 and g.wet = 0.7, dry gets 0.65; the effect gets 0.35 normally
      // and keeps 0.7 in ring-out.
      const float dryGain = (1.0f - b) * g.dry + b;
      const float fxGain = ringOut ? g.wet : (1.0f - b) * g.wet;
      for (int c = 0; c < channelCount; ++c) {
        const float fx = fxGain * channels[c][i];
        loudest = std::max(loudest, std::fabs(fx));
        channels[c][i] = dryGain * dry[c][i] + fx;
      }
    }
  } else if (wetRamp_.value == 0.0f) {
    copyChannels(dry, channels, channelCount, n);
  } else if (!(wetRamp_.value == 1.0f && mixLaw_ != MixLaw::DryPlusWet)) {
    const MixGains g = mixLawGains(mixLaw_, wetRamp_.value);
    for (int c = 0; c < channelCount; ++c)
      for (int i = 0; i < n; ++i) channels[c][i] = g.wet * channels[c][i] + g.dry * dry[c][i];
  }

  // Counts only the samples after the ramp reached zero: 40 ramp samples in a segment of 256 add
  // 216.
  if (w == 0.0f && flushCountdown_ == 0 && !wetRamp_.moving() && wetRamp_.value == 0.0f && rampBefore <= n)
    silentWetSamples_ += n - rampBefore;
  else
    silentWetSamples_ = 0;

  // A purely dry output skips the guard, so the delayed input passes unchanged even above the
  // ceiling.
  const bool pureDry =
      !moving && ((h == 0.0f && rampBefore <= 0 && wetRamp_.value == 0.0f) || cutAndBypassed);
  if (pureDry)
    guard_.release();
  else
    guard_.process(channels, channelCount, n);

  if (!engagedNow_ && !moving && h == 1.0f) {
    if (!ringOut) {
      goToSleep();
    } else {
      quietSamples_ = loudest < kQuietContribution ? quietSamples_ + n : 0;
      bypassedSamples_ += n;
      const double bpm = transport.bpm > 0.0 ? transport.bpm : 120.0;
      // Ring-out ends after 0.1 s of quiet effect output, or at the latest after 32 beats, which
      // is 1920 / 120 = 16 s at 120 bpm.
      if (quietSamples_ >= std::int64_t(0.1 * sampleRate_) || bypassedSamples_ >= std::int64_t(1920.0 / bpm * sampleRate_))
        goToSleep();
    }
  }
}

// The nodes keep their old state during sleep; clearing it is left to wake.
void Rack::goToSleep() {
  sleeping_ = true;
  resetOnWake_ = true;
  idle_.store(true, std::memory_order_relaxed);
}

void Rack::wake(float w) {
  // The ramps can be snapped without a click because the bypass ramp still stands at full bypass
  // and fades the effect in from there.
  if (resetOnWake_) {
    root_.reset();
    wetDelay_.reset();
    outputGainRamp_.snap(outputGain());
    wetRamp_.snap(w);
    resetOnWake_ = false;
    wetMuted_ = false;
    silentWetSamples_ = 0;
    flushCountdown_ = 0;
  }
  guard_.release();
  sleeping_ = false;
  bypassedSamples_ = 0;
  quietSamples_ = 0;
  idle_.store(false, std::memory_order_relaxed);
}

std::string Rack::latencyError() const {
  const int rootLatency = root_.latencySamples();
  // An empty text means there is no global latency or the root fits within it.
  if (globalLatencySamples_ < 0 || rootLatency <= globalLatencySamples_) return {};
  char text[256];
  std::snprintf(text, sizeof text,
                "the preset needs %d samples (%.2f ms) of latency, more than the global latency of %d samples "
                "(%.2f ms); lower look-ahead/oversampling or raise the global latency",
                rootLatency, double(rootLatency) * 1000.0 / sampleRate_, globalLatencySamples_,
                double(globalLatencySamples_) * 1000.0 / sampleRate_);
  return text;
}

void Rack::setWet(float wet) {
  // clamp would let a NaN through, so it is dropped first and the old value stays.
  if (std::isnan(wet)) return;
  wet_.store(std::clamp(wet, 0.0f, 1.0f), std::memory_order_relaxed);
}

void Rack::setOutputDb(float db) {
  if (std::isnan(db)) return;
  outputDb_.store(std::clamp(db, kRackOutputDbSpec.minValue, kRackOutputDbSpec.maxValue), std::memory_order_relaxed);
}

void Rack::setCeilingDb(float db) {
  // Kept here as well as in the guard, because prepare sets the guard's ceiling from this value
  // again.
  ceilingDb_ = std::min(0.0f, db);
  guard_.setCeiling(std::pow(10.0f, ceilingDb_ * 0.05f));
}

void Rack::setEngaged(bool engaged) { engaged_.store(engaged, std::memory_order_relaxed); }

bool Rack::setControl(int slot, float value) { return controls_.setValue(slot, value); }

void Rack::setAutoSleep(bool on) {
  autoSleep_ = on;
  root_.setAutoSleep(on);
}

// Takes the longest tail in the tree, not the sum: 0.2 s and 1.5 s give 1.5 s. The first
// non-finite tail ends the walk and becomes the result.
double Rack::maxTailSeconds(const Node& node) {
  double tail = node.tailSeconds();
  for (int i = 0; i < node.childCount() && std::isfinite(tail); ++i) {
    const double below = maxTailSeconds(*node.child(i));
    tail = std::isfinite(below) ? std::max(tail, below) : below;
  }
  return tail;
}

}  // namespace tso
