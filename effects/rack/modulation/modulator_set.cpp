/*
 * Maps sample positions to beats and renders the modulators window by window on that clock. The
 * clock is a straight line through an anchor, plus a small slew that eases in corrections.
 * syncTransport moves the anchor and, on a jump, sets a flag that the next render uses to start
 * cross-fades and then clears. Rack calls syncTransport and then setEngaged for each chunk, so the
 * beat and the triggers are settled before the chunk's ticks.
 */
#include "effects/rack/modulation/modulator_set.h"

#include <algorithm>
#include <cmath>

#include "effects/modules/dsp/rounding.h"
#include "effects/rack/control/control_bank.h"

namespace tso {

namespace {

// The largest clock error that is eased in instead of jumped: at 120 bpm and 48 kHz a beat is
// 24000 samples, so this is 375 samples.
constexpr double kSixtyFourth = 1.0 / 64.0;

// The smoothing row of the kinds that have one, else -1.
int smoothingRow(ModulatorKind kind) {
  // These numbers repeat the row order of the parameter tables and must change with it.
  if (kind == ModulatorKind::BeatLfo || kind == ModulatorKind::Lfo) return 8;
  if (kind == ModulatorKind::Pattern) return 10;
  return -1;
}

}  // namespace

// Modulators are held by pointer because they cannot be copied and their parameter cells must keep
// their addresses. A rebuild destroys the old cells, so a binding from findParam must not be used
// after it.
void ModulatorSet::build(const std::vector<ModulatorSpec>& specs, const ControlBank& controls) {
  modulators_.clear();
  for (const ModulatorSpec& spec : specs) {
    auto modulator = std::make_unique<Modulator>(spec);
    if (spec.kind == ModulatorKind::Ramp && spec.trigger == TriggerKind::ControlRise)
      modulator->controlSlot_ = controls.slotOf(spec.triggerControl);
    modulators_.push_back(std::move(modulator));
  }
  // One block of kWindow values per modulator: modulator 2 starts at index 64.
  outputs_.assign(std::size_t(kWindow) * modulators_.size(), 0.0f);
  depths_.assign(std::size_t(kWindow) * modulators_.size(), 0.0f);
  windowRead_.assign(modulators_.size(), true);
}

void ModulatorSet::prepare(double sampleRate) {
  sampleRate_ = sampleRate > 0.0 ? sampleRate : 48000.0;
  // At 48 kHz these are 2400 and 240 samples. The minimum of 1 keeps beatAt from dividing by zero.
  slewLength_ = std::max(1, roundHalfAway(0.05 * sampleRate_));
  crossfadeLength_ = std::max(1, roundHalfAway(0.005 * sampleRate_));
  reset();
}

void ModulatorSet::reset() {
  synced_ = false;
  wasPlaying_ = false;
  // Starting as engaged means a first setEngaged(true) after a reset is no rising edge and arms no
  // Engage ramp.
  engaged_ = true;
  anchor(0, 0.0, tempo_ > 0.0 ? tempo_ : 120.0);
  // anchor has just marked the clock as synced; clearing the flag again makes the next
  // syncTransport take the host's beat.
  synced_ = false;
  resynced_ = false;
  for (const std::unique_ptr<Modulator>& modulator : modulators_) modulator->resetState();
}

// Drops any slew in progress. To keep the beat continuous, a caller has to pass beatAt(position),
// evaluated before this call.
void ModulatorSet::anchor(std::int64_t position, double beat, double tempo) {
  anchorSample_ = position;
  anchorBeat_ = beat;
  tempo_ = tempo;
  slew_ = 0.0;
  synced_ = true;
  beatsPerSample_ = tempo / (sampleRate_ * 60.0);
}

double ModulatorSet::beatAt(std::int64_t position) const {
  const std::int64_t d = position - anchorSample_;
  const double b = double(d) * beatsPerSample_ + anchorBeat_;
  if (slew_ == 0.0) return b;
  if (d < slewLength_) return b + slew_ * double(std::max<std::int64_t>(d, 0)) / double(slewLength_);
  return b + slew_;
}

// Counts the whole slew from the start, so a correction still being eased in is not measured as an
// error again.
double ModulatorSet::predictedBeat(std::int64_t position) const {
  return double(position - anchorSample_) * beatsPerSample_ + anchorBeat_ + slew_;
}

// The host's beat is followed only while it plays; when stopped, the clock runs on from where it
// is at the given tempo.
void ModulatorSet::syncTransport(std::int64_t position, const Transport& transport) {
  const double tempo = transport.bpm > 0.0 && std::isfinite(transport.bpm) ? transport.bpm : 120.0;
  const double beat = std::isfinite(transport.beatPosition) ? transport.beatPosition : 0.0;
  if (!synced_) anchor(position, beat, tempo);
  if (transport.isPlaying) {
    const double error = std::fabs(beat - predictedBeat(position));
    // A start of playback or an error above 1/64 beat jumps straight to the host's beat.
    if (!wasPlaying_ || error > kSixtyFourth) {
      anchor(position, beat, tempo);
      resynced_ = true;
    } else if (error > 1e-6 || tempo != tempo_) {
      // Smaller errors and tempo changes re-anchor at the beat reached now, so nothing steps. With
      // the clock at 8.000 and the host at 8.010, the slew becomes 0.010.
      const double f = beatAt(position);
      anchor(position, f, tempo);
      if (std::fabs(beat - f) > 1e-6) slew_ = beat - f;
    }
  } else if (tempo != tempo_) {
    anchor(position, beatAt(position), tempo);
  }
  wasPlaying_ = transport.isPlaying;
}

void ModulatorSet::setEngaged(bool engaged, std::int64_t position) {
  // Acts on the rising edge only: free phases restart and Engage ramps start at this position.
  if (engaged && !engaged_) {
    for (const std::unique_ptr<Modulator>& modulator : modulators_) {
      modulator->freePhase_ = 0.0;
      if (modulator->kind() == ModulatorKind::Ramp && modulator->spec().trigger == TriggerKind::Engage) {
        modulator->armed_ = true;
        modulator->triggerPosition_ = position;
      }
    }
  }
  engaged_ = engaged;
}

void ModulatorSet::render(std::int64_t position, const ControlBank& controls) {
  const Modulator::Clock clock{sampleRate_, tempo_, beatsPerSample_};
  for (std::size_t j = 0; j < modulators_.size(); ++j) {
    Modulator& m = *modulators_[j];
    const float depth = m.param(0);
    // The first render has no earlier depth to glide from.
    if (!m.depthInitialised_) {
      m.previousDepth_ = depth;
      m.depthInitialised_ = true;
    }
    if (m.kind() == ModulatorKind::Ramp && m.spec().trigger == TriggerKind::ControlRise && m.controlSlot_ >= 0) {
      const float v = controls.value(m.controlSlot_);
      const float above = m.param(5);
      // A control that is already above the threshold at the first render does not trigger; it has
      // to fall to the threshold or below and rise again.
      if (m.riseSeen_ && v > above && !m.wasAbove_) {
        m.armed_ = true;
        m.triggerPosition_ = position;
      }
      m.wasAbove_ = v > above;
      m.riseSeen_ = true;
    }
    const int row = smoothingRow(m.kind());
    const double smoothMs = row >= 0 ? double(m.param(row)) : 0.0;
    // One-pole coefficient: 10 ms at 48 kHz gives 1 - exp(-1/480), about 0.0021, while 1 means no
    // smoothing.
    const float a = smoothMs > 0.0 ? float(1.0 - std::exp(-1.0 / (smoothMs * 0.001 * sampleRate_))) : 1.0f;
    const bool crossfade = resynced_ && m.smootherInitialised_ && m.isBeatSynced();

    float* out = outputs_.data() + j * std::size_t(kWindow);
    float* depthOut = depths_.data() + j * std::size_t(kWindow);
    // Smoothing needs each sample's value, so the short way is open only without it.
    if (!windowRead_[j] && a >= 1.0f) {
      renderEnds(m, position, clock, crossfade, out, depthOut[0], depth);
      continue;
    }
    for (int i = 0; i < kWindow; ++i) {
      const std::int64_t at = position + i;
      const float h = m.value(at, beatAt(at), clock);
      float& y = m.smoother_;
      if (!m.smootherInitialised_ || a >= 1.0f) {
        y = h;
        m.smootherInitialised_ = true;
      } else {
        y = y + (h - y) * a;
        if (std::fabs(h - y) < 1e-7f) y = h;
      }
      const float heard = m.heard(y, i == 0 && crossfade, crossfadeLength_);
      m.lastOutput_ = heard;
      out[i] = heard;
      // Reaches the new depth on the last sample: going from 0 to 1, the window runs from 1/32 to
      // 1.
      depthOut[i] = m.previousDepth_ + (depth - m.previousDepth_) * float(i + 1) / float(kWindow);
    }
    m.previousDepth_ = depth;
  }
  resynced_ = false;
}

// Without smoothing every sample's output is its own value (and the fading jump), so a window
// nobody reads past its first sample needs its first and its last value only (the last is where a
// later cross-fade starts from); the samples between only carry the kind's running state along.
void ModulatorSet::renderEnds(Modulator& m, std::int64_t position, const Modulator::Clock& clock, bool crossfade,
                              float* out, float& depthOut, float depth) {
  auto heardAt = [&](int i) {
    const std::int64_t at = position + i;
    const float y = m.value(at, beatAt(at), clock);
    m.smoother_ = y;
    m.smootherInitialised_ = true;
    return m.heard(y, i == 0 && crossfade, crossfadeLength_);
  };
  out[0] = heardAt(0);
  depthOut = m.previousDepth_ + (depth - m.previousDepth_) * 1.0f / float(kWindow);
  // Carries the running state over the 30 skipped samples before the last value is computed; they
  // are taken off a running cross-fade as well.
  if (m.cyclesOnTheBeat())
    for (int i = 1; i < kWindow - 1; ++i) m.advanceCycle(beatAt(position + i));
  else
    m.advanceFreePhase(kWindow - 2, clock);
  m.crossfadeLeft_ = std::max(m.crossfadeLeft_ - (kWindow - 2), 0);
  m.lastOutput_ = heardAt(kWindow - 1);
  m.previousDepth_ = depth;
}

void ModulatorSet::setWindowRead(int j, bool read) {
  if (j >= 0 && std::size_t(j) < windowRead_.size()) windowRead_[std::size_t(j)] = read;
}

std::optional<ParamBinding> ModulatorSet::findParam(std::string_view modulatorId, std::string_view paramId) {
  const int j = indexOf(modulatorId);
  if (j < 0) return std::nullopt;
  Modulator& m = *modulators_[std::size_t(j)];
  const int row = m.paramIndex(paramId);
  if (row < 0) return std::nullopt;
  ParamBinding binding;
  binding.spec = modulatorParams(m.kind())[std::size_t(row)];
  binding.cell = m.paramCell(row);
  return binding;
}

bool ModulatorSet::ownsParamCell(const std::atomic<float>* cell) const {
  for (const std::unique_ptr<Modulator>& modulator : modulators_)
    if (modulator->ownsCell(cell)) return true;
  return false;
}

int ModulatorSet::indexOf(std::string_view id) const {
  // With duplicate ids the first one wins.
  for (std::size_t j = 0; j < modulators_.size(); ++j)
    if (modulators_[j]->spec().id == id) return int(j);
  return -1;
}

}  // namespace tso
