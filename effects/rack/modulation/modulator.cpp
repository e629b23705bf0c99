/*
 * Computes a modulator's control value one sample at a time, with value() choosing the formula by
 * kind. Parameters live in atomic cells that setParam clamps and the formulas load afresh on each
 * call. Beat-driven kinds work from the beat passed in, while the free-running LFO and drift
 * accumulate freePhase_, so value() has to be called once per sample and advanceFreePhase covers
 * samples that are skipped. A pattern is first reduced to runs of tied steps by the constructor,
 * and patternValue and driftValue cache the results that hold for a whole run or cycle.
 */
#include "effects/rack/modulation/modulator.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "effects/modules/dsp/lfo_shape.h"

namespace tso {

namespace {

constexpr double kSixtyFourth = 1.0 / 64.0;

// The parameter rows every kind shares and the kind-specific rows the value functions read.
enum Row { kDepth = 0, kPolarity = 1 };
// kRate is a cycle length in beats for BeatLfo but a frequency in Hz for Lfo.
enum LfoRow { kShape = 2, kRate = 3, kPhase = 4, kPulseWidth = 5, kSkew = 6, kFold = 7 };
enum PatternRow {
  kStepBeats = 2, kSwing, kRiseMs, kFallMs, kBodyDb, kTailMs, kDuty, kAnticipate, kPatternSmoothMs, kPatternPhase
};
enum RampRow { kDurationBeats = 2, kDurationMs, kCycleBeats, kAbove, kHold };
enum DriftRow { kDriftHz = 2, kDriftCycleBeats, kSmooth, kSeed };

}  // namespace

// Hashes k and seed to a repeatable value, so any cycle can be looked up without generating those
// before it. Unsigned arithmetic wraps by design, and the top 24 bits fit a float exactly, which
// keeps the result in 0..1 with 1 excluded.
float unitNoise(std::int64_t k, std::uint32_t seed) {
  constexpr std::uint64_t kGolden = 0x9e3779b97f4a7c15ull;
  const std::uint64_t h = (std::uint64_t(seed) << 32) | 0x632be59bull;
  std::uint64_t z = (std::uint64_t(k) * kGolden) ^ h;
  z += kGolden;
  z ^= z >> 30;
  z *= 0xbf58476d1ce4e5b9ull;
  z ^= z >> 27;
  z *= 0x94d049bb133111ebull;
  return float(double(z >> 40) * 0x1p-24);
}

// Exponential fall, shifted and scaled to reach exactly 1 at u = 0 and 0 at u = 1; u = 0.5 gives
// about 0.18.
double decayShape(double u) {
  if (u <= 0.0) return 1.0;
  if (u >= 1.0) return 0.0;
  return (std::exp(-3.0 * u) - std::exp(-3.0)) / (1.0 - std::exp(-3.0));
}

// C++ division truncates towards zero; this rounds down, so -1 / 4 gives -1 instead of 0. b must
// not be 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

Modulator::Modulator(ModulatorSpec spec) : spec_(std::move(spec)) {
  for (std::atomic<float>& p : params_) p.store(0.0f, std::memory_order_relaxed);
  const std::span<const ParamSpec> table = modulatorParams(spec_.kind);
  for (std::size_t i = 0; i < table.size(); ++i) params_[i].store(table[i].defaultValue, std::memory_order_relaxed);
  // An unknown name yields index -1, which setParam ignores.
  for (const ParamSetting& setting : spec_.params) setParam(paramIndex(setting.name), setting.value);
  if (spec_.kind == ModulatorKind::Pattern) buildRuns();
  resetState();
}

int Modulator::paramIndex(std::string_view name) const {
  const std::span<const ParamSpec> table = modulatorParams(spec_.kind);
  for (std::size_t i = 0; i < table.size(); ++i)
    if (table[i].id == name) return int(i);
  return -1;
}

void Modulator::setParam(int index, float value) {
  const std::span<const ParamSpec> table = modulatorParams(spec_.kind);
  // NaN is rejected here because std::clamp would let it through.
  if (index < 0 || std::size_t(index) >= table.size() || std::isnan(value)) return;
  const ParamSpec& row = table[std::size_t(index)];
  params_[std::size_t(index)].store(std::clamp(value, row.minValue, row.maxValue), std::memory_order_relaxed);
}

float Modulator::param(int index) const {
  if (index < 0 || index >= kMaxParams) return 0.0f;
  return params_[std::size_t(index)].load(std::memory_order_relaxed);
}

std::atomic<float>* Modulator::paramCell(int index) {
  if (index < 0 || index >= kMaxParams) return nullptr;
  return &params_[std::size_t(index)];
}

bool Modulator::ownsCell(const std::atomic<float>* cell) const {
  return cell >= params_.data() && cell < params_.data() + params_.size();
}

bool Modulator::isBeatSynced() const {
  switch (spec_.kind) {
    case ModulatorKind::BeatLfo:
    case ModulatorKind::Pattern:
      return true;
    case ModulatorKind::Ramp:
      return spec_.trigger == TriggerKind::Cycle;
    case ModulatorKind::Drift:
      return param(kDriftCycleBeats) > 0.0f;
    default:
      return false;
  }
}

// Joins each sounding step with the steps tied to it. Levels 1, 0.5, 0, 1 with a tie after step 0
// give a run over steps 0 and 1 at level 1, the first step's level, and a run at step 3.
void Modulator::buildRuns() {
  const std::size_t n = spec_.levels.size();
  std::vector<bool> ties = spec_.ties;
  ties.resize(n, false);
  runs_.clear();
  std::size_t i = 0;
  while (i < n) {
    const float level = spec_.levels[i];
    // Written as a negation so that a NaN level counts as a rest.
    if (!(level > 0.0f)) {
      ++i;
      continue;
    }
    PatternRun run{std::int32_t(i), 1, std::min(level, 1.0f)};
    std::size_t j = i + 1;
    while (j < n && ties[j - 1] && spec_.levels[j] > 0.0f) {
      ++run.stepCount;
      ++j;
    }
    runs_.push_back(run);
    i = j;
  }
  // A note tied over the end of the pattern continues into the next cycle.
  if (runs_.size() >= 2 && n > 0 && ties[n - 1] && runs_.front().firstStep == 0 &&
      std::size_t(runs_.back().firstStep + runs_.back().stepCount) == n) {
    // With four steps, a run at step 3 tied to one at step 0 becomes firstStep 3, stepCount 2.
    // stepTime accepts step numbers past the end.
    runs_.back().stepCount += runs_.front().stepCount;
    runs_.erase(runs_.begin());
  }
  stepToRun_.assign(n, -1);
  // Steps before the first run keep -1, which patternValue turns into the last run of the
  // preceding cycle.
  std::int32_t current = -1;
  std::size_t next = 0;
  for (std::size_t s = 0; s < n; ++s) {
    while (next < runs_.size() && std::size_t(runs_[next].firstStep) <= s) current = std::int32_t(next++);
    stepToRun_[s] = current;
  }
}

void Modulator::resetState() {
  smootherInitialised_ = false;
  depthInitialised_ = false;
  cycleInitialised_ = false;
  freePhase_ = 0.0;
  // An engage ramp starts armed at position 0; the other triggers start disarmed.
  armed_ = spec_.kind == ModulatorKind::Ramp && spec_.trigger == TriggerKind::Engage;
  triggerPosition_ = 0;
  riseSeen_ = false;
  wasAbove_ = false;
  patternCacheValid_ = false;
  driftCacheValid_ = false;
  lastOutput_ = 0.0f;
  jump_ = 0.0f;
  crossfadeLeft_ = 0;
}

float Modulator::lfoValue(double phase) const {
  LfoShapeParams shape;
  shape.shape = std::clamp(int(param(kShape)), 0, 4);
  shape.pulseWidth = param(kPulseWidth);
  shape.skew = param(kSkew);
  shape.fold = param(kFold);
  double wrapped = phase - std::floor(phase);
  // A tiny negative phase such as -1e-20 rounds to exactly 1.0 after the subtraction.
  if (wrapped >= 1.0) wrapped = 0.0;
  return lfoShapeValue(wrapped, shape);
}

float Modulator::value(std::int64_t position, double beat, const Clock& clock) {
  switch (spec_.kind) {
    case ModulatorKind::BeatLfo: {
      const double cycle = param(kRate);
      const double u = cycle > 0.0 ? beat / cycle + double(param(kPhase)) : double(param(kPhase));
      return lfoValue(u);
    }
    case ModulatorKind::Lfo: {
      const float v = lfoValue(double(param(kPhase)) + freePhase_);
      freePhase_ += double(param(kRate)) / clock.sampleRate;
      freePhase_ -= std::floor(freePhase_);
      return v;
    }
    case ModulatorKind::Pattern:
      return patternValue(beat, clock);
    case ModulatorKind::Ramp:
      return rampValue(position, beat, clock);
    case ModulatorKind::Drift:
      return driftValue(beat, clock);
  }
  return 0.0f;
}

// Latches the cycle bounds, so a new length takes effect at the next boundary. If the length
// changes from 4 to 3 during the cycle 0..4, the next cycle runs from 4 to 6 and then follows the
// 3-beat grid. A step back of more than 1/64 beat, or a jump past the following cycle, realigns to
// the grid at once.
void Modulator::advanceCycle(double beat) {
  const double c = std::max(double(param(kCycleBeats)), kSixtyFourth);
  if (!cycleInitialised_ || beat < cycleStart_ - kSixtyFourth) {
    cycleStart_ = std::floor(beat / c) * c;
    nextCycleStart_ = cycleStart_ + c;
    cycleInitialised_ = true;
  } else if (beat >= nextCycleStart_) {
    const double after = (std::floor(nextCycleStart_ / c + 1e-9) + 1.0) * c;
    if (beat < after) {
      cycleStart_ = nextCycleStart_;
      nextCycleStart_ = after;
    } else {
      cycleStart_ = std::floor(beat / c) * c;
      nextCycleStart_ = cycleStart_ + c;
    }
  }
}

void Modulator::advanceFreePhase(int samples, const Clock& clock) {
  if (spec_.kind == ModulatorKind::Lfo) {
    const double step = double(param(kRate)) / clock.sampleRate;
    // Stepping one sample at a time reproduces the rounding of the same number of value() calls.
    for (int i = 0; i < samples; ++i) {
      freePhase_ += step;
      freePhase_ -= std::floor(freePhase_);
    }
  } else if (spec_.kind == ModulatorKind::Drift && !(double(param(kDriftCycleBeats)) > 0.0)) {
    const double step = double(param(kDriftHz)) / clock.sampleRate;
    // Not wrapped, since the whole part selects the noise value in driftValue.
    for (int i = 0; i < samples; ++i) freePhase_ += step;
  }
}

bool Modulator::cyclesOnTheBeat() const {
  return spec_.kind == ModulatorKind::Ramp && spec_.trigger == TriggerKind::Cycle;
}

float Modulator::heard(float y, bool startCrossfade, std::int32_t crossfadeLength) {
  if (startCrossfade) {
    jump_ = lastOutput_ - y;
    crossfadeLeft_ = crossfadeLength;
  }
  if (crossfadeLeft_ <= 0) return y;
  const float faded = y + float(crossfadeLeft_) * jump_ / float(crossfadeLength);
  --crossfadeLeft_;
  return faded;
}

float Modulator::rampValue(std::int64_t position, double beat, const Clock& clock) {
  const double durationMs = param(kDurationMs);
  const double durationBeats = std::max(double(param(kDurationBeats)), kSixtyFourth);
  double progress = 0.0;
  if (spec_.trigger == TriggerKind::Cycle) {
    advanceCycle(beat);
    const double elapsed = beat - cycleStart_;
    // A positive duration in ms overrides the one in beats. At tempo 120, half a beat is 250 ms,
    // so a 500 ms ramp is at 0.5.
    progress = durationMs > 0.0 ? elapsed * 60000.0 / clock.tempo / durationMs : elapsed / durationBeats;
  } else {
    if (!armed_) return 0.0f;
    const double s = double(position - triggerPosition_);
    progress = durationMs > 0.0 ? s / (durationMs * 0.001 * clock.sampleRate) : s * clock.beatsPerSample / durationBeats;
  }
  // Progress can be slightly negative, because advanceCycle tolerates a beat just before the cycle
  // start.
  if (progress < 1.0) return spec_.curve.apply(float(std::max(progress, 0.0)));
  return param(kHold) >= 0.5f ? spec_.curve.apply(1.0f) : 0.0f;
}

float Modulator::driftValue(double beat, const Clock& clock) {
  const double cycle = param(kDriftCycleBeats);
  double x = 0.0;
  if (cycle > 0.0) {
    x = beat / cycle;
  } else {
    x = freePhase_;
    freePhase_ += double(param(kDriftHz)) / clock.sampleRate;
  }
  const double floored = std::floor(x);
  // Converting a non-finite double to an integer is undefined, so it falls back to cycle 0.
  const std::int64_t k = std::isfinite(floored) ? std::int64_t(floored) : 0;
  const std::uint32_t seed = std::uint32_t(std::int64_t(param(kSeed)));
  if (!driftCacheValid_ || driftCacheCycle_ != k || driftCacheSeed_ != seed) {
    driftCacheNoise_ = unitNoise(k, seed);
    driftCachePrevious_ = unitNoise(k - 1, seed);
    driftCacheCycle_ = k;
    driftCacheSeed_ = seed;
    driftCacheValid_ = true;
  }
  const float r = driftCacheNoise_;
  const double smooth = param(kSmooth);
  if (smooth <= 0.0) return r;
  const float p = driftCachePrevious_;
  const double g = std::clamp((x - double(k)) / smooth, 0.0, 1.0);
  // Eases from the previous cycle's noise to this one's over the first part of the cycle. With p =
  // 0.2, r = 0.6, smooth = 0.5 and x = 3.25, g is 0.5 and the result 0.4.
  return float((3.0 - 2.0 * g) * g * g * double(r - p) + double(p));
}

float Modulator::patternValue(double beat, const Clock& clock) {
  if (runs_.empty()) return 0.0f;
  const std::int64_t n = std::int64_t(spec_.levels.size());
  const std::int64_t runCount = std::int64_t(runs_.size());
  const double w = std::max(double(param(kStepBeats)), kSixtyFourth);
  const double t = double(n) * w;
  const double swing = double(param(kSwing)) * w;
  // Beats per millisecond, 0.002 at tempo 120; rise, fall and tail are in beats from here on.
  const double q = clock.tempo / 60000.0;
  const double rise = std::max(double(param(kRiseMs)), 0.5) * q;
  const double fall = std::max(double(param(kFallMs)), 0.5) * q;
  const double tail = std::max(double(param(kTailMs)), 0.5) * q;
  const double lead = param(kAnticipate) >= 0.5f ? rise : 0.0;
  const float bodyDb = param(kBodyDb);
  const double body = bodyDb <= -60.0f ? 0.0 : std::pow(10.0, double(bodyDb) / 20.0);
  const double duty = param(kDuty);
  const double x = beat + double(param(kPatternPhase)) * t;

  // Beat at which step s starts, with odd steps delayed by the swing. For 4 steps of 0.25 beats
  // and a swing of 0.05 beats, step 5 starts at 1 + 0.25 + 0.05 = 1.3.
  auto stepTime = [&](std::int64_t s) {
    const std::int64_t inCycle = s % n;
    return double(inCycle) * w + double(s / n) * t + ((inCycle & 1) != 0 ? swing : 0.0);
  };
  // k counts runs across all cycles and may be negative: with 3 runs, -1 maps to run 2.
  auto runOf = [&](std::int64_t k) -> const PatternRun& {
    return runs_[std::size_t(k - floorDiv(k, runCount) * runCount)];
  };
  auto start = [&](std::int64_t k) { return stepTime(runOf(k).firstStep) + double(floorDiv(k, runCount)) * t; };
  auto onset = [&](std::int64_t k) { return start(k) - lead; };
  auto gateEnd = [&](std::int64_t k) {
    const PatternRun& run = runOf(k);
    return start(k) + (stepTime(run.firstStep + run.stepCount) - stepTime(run.firstStep)) * duty;
  };
  // Rises linearly from the given level to the run's level, decays towards its body level, and
  // after the gate end fades whatever level was reached there to 0.
  auto envelope = [&](std::int64_t k, double at, double from) {
    const double e = runOf(k).level;
    const double b = e * body;
    auto levelAt = [&](double u) {
      return u < rise ? from + (e - from) * u / rise : b + (e - b) * decayShape((u - rise) / fall);
    };
    const double end = gateEnd(k);
    if (at < end) return levelAt(std::max(at - onset(k), 0.0));
    return levelAt(std::max(end - onset(k), 0.0)) * decayShape((at - end) / tail);
  };

  if (!std::isfinite(x)) return 0.0f;
  const double cycle = std::floor(x / t);
  const std::int64_t c0 = std::int64_t(cycle);
  // The clamp catches a quotient that rounding has pushed up to n.
  const std::int64_t d = std::clamp(std::int64_t(std::floor((x - cycle * t) / w)), std::int64_t(0), n - 1);
  std::int64_t k = c0 * runCount + stepToRun_[std::size_t(d)];
  // The step grid ignores swing and anticipation, so the guess is moved to the run whose onset x
  // has actually passed.
  for (int i = 0; i < 4 && x >= onset(k + 1); ++i) ++k;
  for (int i = 0; i < 4 && x < onset(k); ++i) --k;

  // Lists the inputs that shape the starting level. The pattern phase only shifts x, so it is left
  // out.
  const std::array<float, 16> signature = {float(clock.tempo), 0.0f, param(kStepBeats), param(kSwing), param(kRiseMs),
                                           param(kFallMs), bodyDb, param(kTailMs), param(kDuty), param(kAnticipate),
                                           0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  if (!patternCacheValid_ || patternCacheRun_ != k || patternSignature_ != signature) {
    double from = 0.0;
    // Replays the four preceding runs from silence to find the level this run rises from, so the
    // result needs no playback history and survives a jump of the beat.
    for (std::int64_t j = k - 4; j < k; ++j) from = envelope(j, onset(j + 1), from);
    patternCacheValid_ = true;
    patternCacheRun_ = k;
    patternCacheLevel_ = float(from);
    patternSignature_ = signature;
  }
  return float(envelope(k, x, double(patternCacheLevel_)));
}

}  // namespace tso
