/*
 * Shifts pitch by reading recorded input with overlapping windowed voices whose delays drift by
 * one minus the pitch ratio per sample. processPiece smooths the settings, records each sample
 * into the delay lines and a decimated mono ring, and then has render advance the voices. When a
 * voice's window wraps, restartVoice gives it a new delay, usually matched through alignedDelay to
 * another voice's waveform. Two banks of voices allow a crossfade when the window or character
 * changes, and near zero transposition the output fades to the untouched input. prepare sizes the
 * buffers and must run before process has any effect.
 */
#include "effects/modules/playback/pitch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "effects/modules/dsp/finite_guard.h"
#include "effects/modules/dsp/levels.h"
#include "effects/modules/dsp/rounding.h"
#include "effects/modules/dsp/sample_rate.h"

namespace tso {

namespace {

constexpr std::array<std::string_view, 2> kCharacters = {"aligned", "grain"};
constexpr std::array<std::string_view, 2> kSnaps = {"off", "semitone"};

constexpr std::array<ParamSpec, 8> kParams = {{
    {"semis", "Transpose", "st", ParamKind::Semitones, -36.0f, 36.0f, 0.0f, 1, {}},
    {"fine", "Fine", "cents", ParamKind::Linear, -100.0f, 100.0f, 0.0f, 0, {}},
    {"glide", "Glide", "ms", ParamKind::Time, 0.0f, 500.0f, 30.0f, 0, {}},
    {"character", "Character", "", ParamKind::Choice, 0.0f, 1.0f, 0.0f, 0, kCharacters},
    {"window", "Window", "ms", ParamKind::Time, 15.0f, 250.0f, 60.0f, 0, {}},
    {"scatter", "Scatter", "", ParamKind::Linear, 0.0f, 1.0f, 0.0f, 0, {}},
    {"snap", "Snap", "", ParamKind::Choice, 0.0f, 1.0f, 0.0f, 0, kSnaps},
    {"mix", "Mix", "", ParamKind::Linear, 0.0f, 1.0f, 1.0f, 1, {}},
}};

constexpr double kPi = std::numbers::pi;

// One SplitMix64 step from state z, as a fraction in [0, 1) from its top 53 bits.
double splitMixFraction(std::uint64_t z) {
  z += 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  z ^= z >> 31;
  return double(z >> 11) * 0x1p-53;
}

// Interpolates between x1 and x2 by the fraction f. The lower clamp of 1 guarantees a newer
// neighbour at w - 1. On the ramp 0, 1, 2, 3 with f = 0.5 the result is 1.5.
float catmullRom(const DelayLine& line, double delay) {
  const double v = std::clamp(delay, 1.0, double(line.maxIndex));
  const double whole = std::floor(v);
  const float f = float(v - whole);
  const std::size_t w = std::size_t(whole);
  const float x0 = line.readAt(w - 1);
  const float x1 = line.readAt(w);
  const float x2 = line.readAt(w + 1);
  const float x3 = line.readAt(w + 2);
  return ((((x3 - x0) / 2.0f + 1.5f * (x1 - x2)) * f + (x0 - 2.5f * x1 + 2.0f * x2 - x3 / 2.0f)) * f + (x2 - x0) / 2.0f) * f + x1;
}

}  // namespace

Pitch::Pitch() { loadDefaults(); }

std::span<const ParamSpec> Pitch::params() const { return kParams; }

// Two windows, so 60 ms gives 0.12 s; with no wet signal there is no tail.
double Pitch::tailSeconds() const { return paramValue(kMix) > 0.0f ? 2.0 * double(paramValue(kWindow)) / 1000.0 : 0.0; }

float Pitch::transposeTarget() const {
  const float semis = paramValue(kSemis);
  // Snapping rounds the semitones alone and fine tuning is added afterwards: 3.6 with 25 cents
  // becomes 4.25.
  return (paramValue(kSnap) >= 0.5f ? float(roundHalfAway(semis)) : semis) + paramValue(kFine) * 0.01f;
}

bool Pitch::nearUnity(float transpose) const {
  // Within 2 cents of no shift. Grains with scatter do not count, because scatter changes them
  // even without transposition.
  return std::fabs(transpose) < 0.02f && (roundHalfAway(paramValue(kCharacter)) == 0 || paramValue(kScatter) <= 0.0f);
}

void Pitch::updateFilter(double ratio) {
  // Raising the pitch by the ratio moves content towards half the sample rate, so the cutoff falls
  // with it: ratio 4 at 48 kHz gives 5400 Hz.
  filter_ = makeSvfCoeffs(int(SvfMode::Lowpass), sampleRate_, 0.45 * sampleRate_ / std::max(2.0, ratio), 0.7071, 0.0);
}

void Pitch::setupBank(GrainBank& bank, bool grain, float windowMs) const {
  bank.grain = grain ? 1 : 0;
  bank.voices = grain ? 4 : 2;
  bank.window = std::max(16.0, double(windowMs) * 0.001 * sampleRate_);
  bank.inverseWindow = 1.0 / bank.window;
  // Evenly spaced Hann windows add up to half the number of voices, so this brings the sum to 1: a
  // gain of 1 for two voices and 0.5 for four.
  bank.gainNorm = 2.0f / float(bank.voices);
}

void Pitch::startVoices(GrainBank& bank, double ratio) const {
  bank.masterPhase = 0.0;
  for (int i = 0; i < bank.voices; ++i) {
    const double share = double(i) / double(bank.voices);
    bank.phase[i] = share;
    bank.speed[i] = 1.0;
    // Places each voice where it would be had it begun at phase 0 and drifted since. With ratio 2
    // and a window of 2880, voice 1 of 2 gets 1 + 2880 - 1440 = 1441.
    bank.delay[i] = std::clamp(1.0 + std::max(ratio - 1.0, 0.0) * bank.window + share * (1.0 - ratio) * bank.window, 1.0,
                               maxDelay_);
  }
  bank.unityRestarts = 0;
}

// Searches [lo, hi] for the delay at which the past input looks most like the input at the
// reference delay, using normalised correlation on the decimated ring. Returns lo when the history
// is too short, the range is empty or the reference is nearly silent.
double Pitch::alignedDelay(double reference, double lo, double hi) {
  const std::int64_t n = correlationLength_;
  const std::int64_t q = decimation_;
  const std::int64_t count = std::int64_t(ringCount_);
  if (count - 1 < n) return lo;
  const std::int64_t oldest = std::max<std::int64_t>(0, count - std::int64_t(ringMask_));
  // Turns a delay in samples into a running ring index; entry m was stored at input m * q + q - 1.
  // With q = 4, a counter of 4001 and a reference of 1 this is (4001 - 1 - 1 - 3) / 4 = 999.
  const std::int64_t end = roundHalfAway((double(inputCounter_) - 1.0 - reference - double(q - 1)) / double(q));
  if (end > count - 1 || end - n + 1 < oldest) return lo;
  // Lags count in decimated steps beyond the reference and may be negative. The bounds keep the
  // compared stretch between the oldest and newest entries held, and the limit of 512 candidates
  // is what the scratch layout below has room for.
  const std::int64_t kMin = std::max<std::int64_t>(std::int64_t(std::ceil((lo - reference) / double(q))), end - (count - 1));
  const std::int64_t kMax = std::min({std::int64_t(std::floor((hi - reference) / double(q))), end - n + 1 - oldest, kMin + 511});
  if (kMax < kMin) return lo;
  const std::int64_t span = kMax - kMin;

  float* const ref = scratch_.data();
  float* const region = ref + n;
  float* const scores = region + n + 512;
  const auto ringAt = [&](std::int64_t index) { return ring_[std::size_t(std::uint64_t(index) & ringMask_)]; };
  double refEnergy = 0.0;
  for (std::int64_t k = 0; k < n; ++k) {
    ref[k] = ringAt(end - n + 1 + k);
    refEnergy += double(ref[k]) * ref[k];
  }
  if (refEnergy < 1e-9) return lo;
  // The region begins at the greatest lag, so a rising index means a shorter delay; the result
  // below therefore uses kMax - bestIndex.
  const std::int64_t regionStart = end - n + 1 - kMax;
  for (std::int64_t k = 0; k < n + span; ++k) region[k] = ringAt(regionStart + k);

  double energy = 0.0;
  for (std::int64_t k = 0; k < n; ++k) energy += double(region[k]) * region[k];
  double best = -2.0;
  std::int64_t bestIndex = 0;
  for (std::int64_t idx = 0; idx <= span; ++idx) {
    // The window's energy is updated from the sample that enters and the one that leaves, not
    // summed afresh. Rounding can push it slightly below zero, hence the max in the score.
    if (idx > 0) {
      const double entering = region[idx + n - 1];
      const double leaving = region[idx - 1];
      energy += entering * entering - leaving * leaving;
    }
    double dot = 0.0;
    for (std::int64_t k = 0; k < n; ++k) dot += double(ref[k]) * region[idx + k];
    const double score = dot / std::sqrt(std::max(0.0, energy) * refEnergy + 1e-20);
    scores[idx] = float(score);
    // Scores lie within about -1 to 1, so the first candidate beats the initial -2, and a tie
    // keeps the longer delay.
    if (score > best) {
      best = score;
      bestIndex = idx;
    }
  }
  // Fits a parabola through the best score and its neighbours for a delay finer than one decimated
  // step: 0.8, 0.9 and 0.86 give a shift of about 0.21. At the ends of the range a neighbour is
  // missing and no fit is made.
  double delta = 0.0;
  if (bestIndex > 0 && bestIndex < span) {
    const double below = scores[bestIndex - 1];
    const double at = scores[bestIndex];
    const double above = scores[bestIndex + 1];
    const double den = below - 2.0 * at + above;
    if (den < 0.0) delta = std::clamp(0.5 * (below - above) / den, -0.5, 0.5);
  }
  return std::clamp((double(kMax - bestIndex) - delta) * double(q) + reference, lo, hi);
}

void Pitch::restartVoice(GrainBank& bank, int voice, double ratio, float semis, float target, bool unityBlock,
                         float scatter) {
  const bool unity = unityBlock && std::fabs(semis) < 0.02f;
  double offset = 0.0;
  double factor = 1.0;
  if (bank.grain == 1 && scatter > 0.0f) {
    // The random values depend only on the grain counter and the seed, so equal counts repeat the
    // same grain. The second draw mixes in another constant so that position and detuning differ.
    const std::uint64_t h = grainCounter_ * 0x2545f4914f6cdd1dull;
    const double u1 = splitMixFraction(h ^ std::uint64_t(seed_));
    const double u2 = splitMixFraction(h ^ (std::uint64_t(seed_) + 0x632be59bd9b4e019ull));
    // Detunes the grain by up to 20 cents either way at full scatter.
    factor = std::exp2((2.0 * u1 - 1.0) * 20.0 * double(scatter) / 1200.0);
    offset = u2 * double(scatter) * bank.window;
  }
  ++grainCounter_;
  // A voice that reads faster than input arrives uses up its delay, so it needs this much to last
  // one window. The greater of the present pitch and the glide's target is taken, so an upward
  // glide does not exhaust it. An octave up with a window of 2880 needs 2881.
  double base = std::max(0.0, std::max(ratio, std::exp2(double(std::max(semis, target)) / 12.0)) * factor - 1.0) * bank.window + 1.0;
  // Alignment is skipped when scatter may shift the grain by more than four search ranges, 48 ms,
  // since the match would mean little there.
  if (!unity && offset <= 4.0 * searchRange_ && double(scatter) * bank.window <= 4.0 * searchRange_) {
    int reference = -1;
    // Picks the other voice with the lowest phase, normally the one started most recently.
    for (int i = 0; i < bank.voices; ++i)
      if (i != voice && (reference < 0 || bank.phase[i] < bank.phase[reference])) reference = i;
    if (reference >= 0) base = alignedDelay(bank.delay[reference], base, base + searchRange_);
  }
  bank.delay[voice] = std::clamp(base + offset, 1.0, maxDelay_);
  bank.speed[voice] = factor;
  // Counted so that processPiece can tell when the voices have settled close to the live input.
  if (unity) ++bank.unityRestarts;
}

void Pitch::render(GrainBank& bank, double ratio, float semis, float target, bool unityBlock, float scatter, float wet[2],
                   int numChannels) {
  wet[0] = wet[1] = 0.0f;
  bank.masterPhase += bank.inverseWindow;
  if (bank.masterPhase >= 1.0) bank.masterPhase -= 1.0;
  for (int i = 0; i < bank.voices; ++i) {
    double phase = bank.masterPhase + double(i) / double(bank.voices);
    if (phase >= 1.0) phase -= 1.0;
    // A phase below its previous value has wrapped. The window is near zero there, so the jump in
    // delay is not heard.
    const bool restart = phase < bank.phase[i];
    bank.phase[i] = phase;
    if (restart) restartVoice(bank, i, ratio, semis, target, unityBlock, scatter);
  }
  float g = bank.gainNorm;
  // Scattered grains add by power rather than amplitude, and the mean square of a Hann window is
  // 3/8. For four voices the gain moves from 0.5 to about 0.82, which it reaches at a scatter of
  // 0.25.
  if (bank.grain == 1 && scatter > 0.0f) g = g + (std::sqrt(8.0f / (3.0f * float(bank.voices))) - g) * std::min(1.0f, 4.0f * scatter);
  // The voices sit half or quarter turns apart, so one sine and cosine pair yields all their
  // windows.
  const double e = 2.0 * kPi * bank.masterPhase;
  const float c = float(std::cos(e));
  const float s = float(std::sin(e));
  float windows[GrainBank::kMaxVoices];
  windows[0] = 0.5f - 0.5f * c;
  if (bank.voices == 2) {
    windows[1] = 0.5f + 0.5f * c;
  } else {
    windows[1] = 0.5f + 0.5f * s;
    windows[2] = 0.5f + 0.5f * c;
    windows[3] = 0.5f - 0.5f * s;
  }
  for (int i = 0; i < bank.voices; ++i) {
    for (int ch = 0; ch < numChannels; ++ch) wet[ch] += catmullRom(lines_[ch], bank.delay[i]) * g * windows[i];
    // With ratio 2 the delay shrinks by one sample per sample; with ratio 0.5 it grows by half of
    // one.
    bank.delay[i] = std::clamp(bank.delay[i] + 1.0 - ratio * bank.speed[i], 1.0, maxDelay_);
  }
}

void Pitch::prepare(double sampleRate, int) {
  const double r = usableSampleRate(sampleRate);
  sampleRate_ = r;
  searchRange_ = 0.012 * r;
  // Aims at a ring rate near 12 kHz to keep the correlation cheap: 48 kHz gives a factor of 4, and
  // the 10 ms comparison is then 120 entries.
  decimation_ = std::clamp(roundHalfAway(r / 12000.0), 1, 16);
  correlationLength_ = std::max(16, roundHalfAway((r / decimation_) * 0.01));
  // The worst case for a voice: 36 semitones plus 100 cents, raised by 20 cents of scatter, over
  // the longest window of 250 ms, then a full window of scatter offset, the search range and some
  // spare.
  maxDelay_ = (std::exp2(37.0 / 12.0) * std::exp2(1.0 / 60.0) - 1.0) * 0.25 * r + 1.0 + 0.25 * r + searchRange_ + 64.0;
  for (DelayLine& line : lines_) line.prepare(int(std::ceil(maxDelay_)) + 8);
  const std::int64_t ringWanted = std::max<std::int64_t>(
      2, std::int64_t(maxDelay_ / decimation_) + std::int64_t(2.0 * searchRange_ / decimation_) + correlationLength_ + 64);
  std::uint64_t ringLength = 1;
  while (ringLength < std::uint64_t(ringWanted)) ringLength <<= 1;
  ring_.assign(std::size_t(ringLength), 0.0f);
  ringMask_ = ringLength - 1;
  decimationCoeff_ = onePoleCoeff(r, 0.25 * r / decimation_);
  // Has to hold the reference, the region of n + 512 and 512 scores that alignedDelay lays out in
  // it.
  scratch_.assign(std::size_t(3 * correlationLength_ + 1544), 0.0f);
  transposeGlide_.prepare(r, 30.0, 1e-4f);
  lastGlide_ = -1.0f;
  mixRamp_.prepare(r, 20.0);
  scatterRamp_.prepare(r, 50.0);
  dryStep_ = float(1.0 / (0.02 * r));
  crossfadeStep_ = float(1.0 / (0.03 * r));
  filterStep_ = float(1.0 / (0.01 * r));
  // Comes last because reset uses the rate, the delay limit and the ramps set above.
  reset();
}

void Pitch::reset() {
  denormalCounter_ = 0;
  for (DelayLine& line : lines_) line.clear();
  std::fill(ring_.begin(), ring_.end(), 0.0f);
  ringCount_ = 0;
  decimationState_ = 0.0f;
  for (SvfState& s : filterStates_) s = {};
  inputCounter_ = 0;
  grainCounter_ = 0;
  lastGlide_ = paramValue(kGlide);
  transposeGlide_.setTime(double(lastGlide_));
  const float target = transposeTarget();
  // The smoothed values jump to their settings, so nothing glides in from earlier values after a
  // reset.
  transposeGlide_.snap(target);
  cachedSemis_ = target;
  ratio_ = std::exp2(double(target) / 12.0);
  mixRamp_.snap(paramValue(kMix));
  scatterRamp_.snap(paramValue(kScatter));
  grainMode_ = roundHalfAway(paramValue(kCharacter));
  windowMs_ = paramValue(kWindow);
  activeBank_ = 0;
  crossfading_ = false;
  crossfadePos_ = 0.0f;
  for (GrainBank& bank : banks_) setupBank(bank, grainMode_ == 1, windowMs_);
  filterAmount_ = ratio_ > 2.0 ? 1.0f : 0.0f;
  updateFilter(ratio_);
  // Starts on the untouched input when there is nothing to shift; the voices are then started by
  // processPiece when first needed.
  if (nearUnity(target)) {
    dryFade_ = 1.0f;
    fullyDry_ = true;
  } else {
    dryFade_ = 0.0f;
    fullyDry_ = false;
    startVoices(banks_[0], ratio_);
  }
}

void Pitch::process(float* const* channels, int numChannels, int numSamples, const Transport*) {
  if (ring_.empty()) return;  // not prepared
  processFiniteStereo(
      channels, numChannels, numSamples,
      [&](float* const* stretch, int count, int length) { processPiece(stretch, count, length); }, [&] { reset(); });
}

void Pitch::processPiece(float* const* channels, int numChannels, int numSamples) {
  const float glide = paramValue(kGlide);
  if (glide != lastGlide_) {
    transposeGlide_.setTime(double(glide));
    lastGlide_ = glide;
  }
  const float target = transposeTarget();
  transposeGlide_.setTarget(target);
  mixRamp_.setTarget(paramValue(kMix));
  scatterRamp_.setTarget(paramValue(kScatter));
  const bool unityBlock = nearUnity(target);
  // Restarts counted during an earlier stay near zero must not allow a later fade to the dry
  // signal.
  if (!unityBlock) banks_[0].unityRestarts = banks_[1].unityRestarts = 0;
  grainMode_ = roundHalfAway(paramValue(kCharacter)) == 1 ? 1 : 0;
  windowMs_ = paramValue(kWindow);
  const double wantedWindow = std::max(16.0, double(windowMs_) * 0.001 * sampleRate_);
  // During a crossfade the incoming bank is the one to compare with. Window changes within 0.5%
  // are ignored, so tiny differences do not start a crossfade.
  const GrainBank& newest = banks_[crossfading_ ? 1 - activeBank_ : activeBank_];
  bool settingsChanged = newest.grain != grainMode_ || std::fabs(newest.window - wantedWindow) > 0.005 * wantedWindow;
  const bool stereo = numChannels > 1;

  for (int j = 0; j < numSamples; ++j) {
    if (++denormalCounter_ >= 64) {
      denormalCounter_ = 0;
      for (SvfState& s : filterStates_) {
        s.s1 = flushTiny(s.s1);
        s.s2 = flushTiny(s.s2);
      }
      decimationState_ = flushTiny(decimationState_);
    }
    const float semis = transposeGlide_.next();
    if (semis != cachedSemis_) {
      cachedSemis_ = semis;
      ratio_ = std::exp2(double(semis) / 12.0);
    }
    const float mix = mixRamp_.next();
    const float scatter = scatterRamp_.next();
    if (inputCounter_ % 32 == 0) updateFilter(ratio_);
    // The low-pass is blended in over 10 ms above one octave up and blended out again below, which
    // avoids a step when the ratio crosses 2.
    filterAmount_ = ratio_ > 2.0 ? std::min(1.0f, filterAmount_ + filterStep_) : std::max(0.0f, filterAmount_ - filterStep_);

    // Copied before any output is written, because the channels are processed in place.
    float dry[2] = {channels[0][j], stereo ? channels[1][j] : 0.0f};
    for (int c = 0; c < numChannels; ++c) {
      const float f = svfStep(filter_, filterStates_[c], dry[c]);
      lines_[c].push(filterAmount_ > 0.0f ? dry[c] + filterAmount_ * (f - dry[c]) : dry[c]);
    }
    const float mono = stereo ? (dry[0] + dry[1]) / 2.0f : dry[0];
    const float decimated = onePoleStep(decimationCoeff_, decimationState_, mono).low;
    // Stores on the last sample of each group, the timing that alignedDelay relies on to convert
    // delays into ring indices.
    if (inputCounter_ % std::uint64_t(decimation_) == std::uint64_t(decimation_ - 1)) {
      ring_[std::size_t(ringCount_ & ringMask_)] = decimated;
      ++ringCount_;
    }
    ++inputCounter_;

    GrainBank& active = banks_[activeBank_];
    // The fade to dry waits until the glide has arrived and as many restarts near zero shift have
    // occurred as the bank has voices. Fading earlier would mix the input with voices at other
    // delays.
    if (unityBlock && (fullyDry_ || (!crossfading_ && std::fabs(semis) < 0.02f && active.unityRestarts >= active.voices))) {
      dryFade_ = std::min(1.0f, dryFade_ + dryStep_);
    } else {
      // The voices stood still while dry, so they start afresh. New settings can go straight into
      // the active bank, as it is not being heard.
      if (fullyDry_) {
        if (settingsChanged) {
          setupBank(active, grainMode_ == 1, windowMs_);
          settingsChanged = false;
        }
        startVoices(active, ratio_);
        fullyDry_ = false;
      }
      dryFade_ = std::max(0.0f, dryFade_ - dryStep_);
    }
    // Skips the rendering and leaves the input in the buffer, while the lines and the ring have
    // still been fed above.
    if (dryFade_ >= 1.0f) {
      fullyDry_ = true;
      continue;
    }
    // A change that arrives during a crossfade waits until it has finished, since both banks are
    // in use.
    if (settingsChanged && !crossfading_) {
      GrainBank& next = banks_[1 - activeBank_];
      setupBank(next, grainMode_ == 1, windowMs_);
      startVoices(next, ratio_);
      settingsChanged = false;
      crossfading_ = true;
      crossfadePos_ = 0.0f;
    }
    float wet[2];
    render(banks_[activeBank_], ratio_, semis, target, unityBlock, scatter, wet, numChannels);
    if (crossfading_) {
      float other[2];
      render(banks_[1 - activeBank_], ratio_, semis, target, unityBlock, scatter, other, numChannels);
      crossfadePos_ = std::min(1.0f, crossfadePos_ + crossfadeStep_);
      for (int c = 0; c < 2; ++c) wet[c] = wet[c] + (other[c] - wet[c]) * crossfadePos_;
      if (crossfadePos_ >= 1.0f) {
        crossfading_ = false;
        // The incoming bank becomes the active one, which frees the other for the next change.
        activeBank_ = 1 - activeBank_;
      }
    }
    // The buffer already holds the dry signal, and the voices have been advanced so that raising
    // the mix finds them running.
    if (mix <= 0.0f) continue;
    float b = 1.0f, c = 0.0f;
    if (mix < 1.0f) {
      b = float(std::sin(double(mix) * kPi / 2.0));
      c = float(std::cos(double(mix) * kPi / 2.0));
    }
    // With dryFade_ at 0 this is an equal-power mix of wet and dry. At 1 the dry terms add up to
    // exactly the input, whatever the mix is.
    for (int ch = 0; ch < numChannels; ++ch)
      channels[ch][j] = (1.0f - dryFade_) * b * wet[ch] + c * dry[ch] + (1.0f - c) * dryFade_ * dry[ch];
  }
}

}  // namespace tso
