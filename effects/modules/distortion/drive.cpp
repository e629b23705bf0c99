/*
 * Saturates audio one frame at a time with curves evaluated through their antiderivatives, which
 * lowers aliasing without relying on oversampling alone. Each frame is filtered and driven, shaped
 * on a direct path, a twice oversampled path or both during a crossfade, then toned, levelled,
 * mixed with dry and cleared of DC. Each path carries a dry copy through the same averaging and
 * delay as its wet signal, so the two can be mixed without comb filtering. prepare fetches the
 * level table, sets the coefficients and ends in reset; process passes audio through until that
 * has happened. When a path joins in mid-stream its state is seeded from the last input, so it
 * starts without a step.
 */
#include "effects/modules/distortion/drive.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "effects/modules/dsp/finite_guard.h"
#include "effects/modules/dsp/levels.h"
#include "effects/modules/dsp/rounding.h"
#include "effects/modules/dsp/sample_rate.h"

namespace tso {

namespace {

// The order matches the Curve enum, since the stored choice index is used directly as the curve
// number.
constexpr std::array<std::string_view, 4> kCurveChoices = {"soft", "crunch", "hard", "fold"};
// The order matches the Quality enum in the same way.
constexpr std::array<std::string_view, 3> kQualityChoices = {"auto", "eco", "high"};

// Rows stand in the order of the Param enum, which paramValue uses as an index, so a row and its
// enumerator must move together. The numbers after the kind are minimum, maximum and default. The
// drive maximum of 36 dB must also agree with kDriveSteps, or the level table no longer covers the
// range.
constexpr std::array<ParamSpec, 10> kParams = {{
    {"mode", "Curve", "", ParamKind::Choice, 0.0f, 3.0f, 0.0f, 0, kCurveChoices},
    {"drive_db", "Drive", "dB", ParamKind::Decibels, 0.0f, 36.0f, 6.0f, 1, {}},
    {"mix", "Amount", "%", ParamKind::Linear, 0.0f, 100.0f, 100.0f, 1, {}},
    {"asym", "Asymmetry", "", ParamKind::Linear, 0.0f, 1.0f, 0.0f, 0, {}},
    {"auto_gain", "Auto level", "", ParamKind::Linear, 0.0f, 1.0f, 1.0f, 0, {}},
    {"punch", "Punch", "", ParamKind::Linear, 0.0f, 1.0f, 0.0f, 0, {}},
    {"tone_hz", "Tone", "Hz", ParamKind::Frequency, 2000.0f, 20000.0f, 20000.0f, 0, {}},
    {"out_db", "Output", "dB", ParamKind::Decibels, -24.0f, 12.0f, 0.0f, 0, {}},
    {"quality", "Quality", "", ParamKind::Choice, 0.0f, 2.0f, 0.0f, 0, kQualityChoices},
    {"pre_hp_hz", "Pre low cut", "Hz", ParamKind::Frequency, 20.0f, 500.0f, 20.0f, 0, {}},
}};

// The polyphase half-band pair: two branches of three first-order all-pass sections.
constexpr float kBranchA[3] = {0.068204075f, 0.44867623f, 0.79999757f};
constexpr float kBranchB[3] = {0.24027036f, 0.64112234f, 0.9344822f};

// floor rather than truncation keeps the result in [0, 1) for negative input too: -0.25 gives
// 0.75.
inline double frac(double y) { return y - std::floor(y); }

// Maps x to a position in [-0.5, 0.5) within the fold's period of 4. The peak at x = 1 lands on 0
// and the trough at x = 3 on -0.5.
inline double foldPhase(double x) { return frac((x + 1.0) / 4.0) - 0.5; }

// The antiderivatives of the crunch, hard and fold curves.
double crunchIntegral(double x, double c) {
  // Negative input is measured in units of c. The quotient below equals c * c * (sqrt(1 + u * u) -
  // 1), with c taken as 1 for positive x, but written this way it does not subtract two nearly
  // equal numbers when x is small. Both halves are 0 at x = 0, so the integral is continuous
  // there.
  const double u = x >= 0.0 ? x : x / c;
  return x * x / (std::sqrt(1.0 + u * u) + 1.0);
}

// The two pieces meet at |x| = 1, where both give 0.5.
double hardIntegral(double x) { return std::fabs(x) <= 1.0 ? x * x / 2.0 : std::fabs(x) - 0.5; }

// The triangle averages to zero over a period, so its integral is periodic as well and needs no
// count of whole periods. It is 0 at the peak (q = 0) and at both ends (q = -0.5 or 0.5), so the
// wrap of the phase causes no jump.
double foldIntegral(double x) {
  const double q = foldPhase(x);
  return 4.0 * q - 8.0 * q * std::fabs(q);
}

// The difference quotient of sqrt(1 + x * x), multiplied out so that a - b cancels. It therefore
// needs no special case for equal inputs; a = b gives the plain curve a / sqrt(1 + a * a).
double softAdaa(double a, double b) { return (a + b) / (std::sqrt(1.0 + a * a) + std::sqrt(1.0 + b * b)); }

int readCurve(float value) { return choiceIndex(value, 0, 3); }
int readQuality(float value) { return choiceIndex(value, 0, 2); }

// Fades a filter in over a ratio of 1 to 1.25, so that its neutral setting is a true bypass and
// leaving it makes no jump. The low cut is out at 20 Hz and full from 25 Hz; the tone filter is
// out at 20 kHz and full from 16 kHz down.
inline float blendAmount(double ratio) { return float(std::clamp(std::log2(ratio) / std::log2(1.25), 0.0, 1.0)); }

}  // namespace

// Runs three first-order all-passes in series, each keeping its last input and output. The
// coefficients are passed in because a chain serves as either branch of the half-band pair.
float Drive::AllpassChain::process(float x, const float* coeffs) {
  for (int s = 0; s < 3; ++s) {
    const float y = coeffs[s] * (x - out[s]) + in[s];
    in[s] = x;
    out[s] = y;
    x = y;
  }
  return x;
}

// Each section has unity gain for a constant signal, so filling every input and output with v is
// exactly the state after an endless run of v. This lets a chain start without a transient.
void Drive::AllpassChain::fill(float v) {
  for (int s = 0; s < 3; ++s) in[s] = out[s] = v;
}

// The plain curve without anti-aliasing. Crunch scales its negative half by c, so that half levels
// off at -c while the slope at zero stays 1; c must not be 0. An unknown curve passes x through.
double Drive::curveValue(int curve, double x, double c) {
  switch (curve) {
    case kSoft: return x / std::sqrt(1.0 + x * x);
    case kCrunch:
      if (x >= 0.0) return x / std::sqrt(1.0 + x * x);
      return c * (x / c) / std::sqrt(1.0 + (x / c) * (x / c));
    case kHard: return std::clamp(x, -1.0, 1.0);
    case kFold: return 1.0 - 4.0 * std::fabs(foldPhase(x));
    default: return x;
  }
}

// Returns the mean of the curve between the previous input b and the current input a, that is
// (F(a) - F(b)) / (a - b) with F the antiderivative. Closed forms are used where both inputs lie
// on one piece of the curve. Elsewhere the quotient loses precision as a nears b, so below 1e-5
// the curve at the midpoint replaces it. For hard with a = 2 and b = 0 the result is (1.5 - 0) / 2
// = 0.75.
double Drive::shapeAdaa(int curve, double a, double b, double c) {
  switch (curve) {
    case kSoft: return softAdaa(a, b);
    case kCrunch:
      if (a >= 0.0 && b >= 0.0) return softAdaa(a, b);
      if (a < 0.0 && b < 0.0) return c * softAdaa(a / c, b / c);
      if (std::fabs(a - b) < 1e-5) return curveValue(kCrunch, (a + b) / 2.0, c);
      return (crunchIntegral(a, c) - crunchIntegral(b, c)) / (a - b);
    case kHard:
      if (std::fabs(a) <= 1.0 && std::fabs(b) <= 1.0) return (a + b) / 2.0;
      if (a >= 1.0 && b >= 1.0) return 1.0;
      if (a <= -1.0 && b <= -1.0) return -1.0;
      if (std::fabs(a - b) < 1e-5) return std::clamp((a + b) / 2.0, -1.0, 1.0);
      return (hardIntegral(a) - hardIntegral(b)) / (a - b);
    case kFold:
      if (std::fabs(a) <= 1.0 && std::fabs(b) <= 1.0) return (a + b) / 2.0;
      if (std::fabs(a - b) < 1e-5) return curveValue(kFold, (a + b) / 2.0, c);
      return (foldIntegral(a) - foldIntegral(b)) / (a - b);
    default: return (a + b) / 2.0;
  }
}

// High and eco decide outright. In auto the hard and fold curves are always oversampled, while
// soft and crunch use hysteresis: on above 18 dB, off again at 16 dB or below. At 17 dB the last
// decision stands, so a drive value hovering near a threshold does not keep restarting the
// crossfade.
bool Drive::chooseOversampling(int curve, float driveDb, int quality, bool lastDecision) {
  if (quality == kHigh) return true;
  if (quality == kEco) return false;
  if (curve == kHard || curve == kFold) return true;
  return lastDecision ? driveDb > 16.0f : driveDb > 18.0f;
}

// Measures how much each curve changes the loudness of pink noise at every whole dB of drive, and
// stores the gain in dB that restores it. The generator has a fixed seed and a fixed 48 kHz rate,
// so the table is the same on each run and does not depend on the playback rate.
Drive::LevelTable Drive::buildLevelTable() {
  constexpr int kWarmup = 4800;
  constexpr int kLength = 32768;
  constexpr int kSkip = 1024;
  std::vector<double> noise(kLength);
  std::uint32_t x = 625341585u;
  double poles[11], weights[11], lows[11] = {};
  // Eleven one-pole low-passes an octave apart, from 20 Hz to 20480 Hz, weighted by 1 / sqrt(f).
  // Their sum falls by about 3 dB per octave, which turns white noise pink.
  for (int i = 0; i < 11; ++i) {
    const double f = 20.0 * std::exp2(double(i));
    poles[i] = std::exp(-2.0 * std::numbers::pi * f / 48000.0);
    weights[i] = 1.0 / std::sqrt(f);
  }
  for (int n = 0; n < kWarmup + kLength; ++n) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    const double white = double(x) / 2147483648.0 - 1.0;
    double pink = 0.0;
    for (int i = 0; i < 11; ++i) {
      lows[i] = poles[i] * lows[i] + (1.0 - poles[i]) * white;
      pink += weights[i] * lows[i];
    }
    // The first 4800 samples only settle the slow low-passes and are dropped.
    if (n >= kWarmup) noise[std::size_t(n - kWarmup)] = pink;
  }
  double power = 0.0;
  for (double v : noise) power += v * v;
  // The noise is scaled to an RMS of 10^-0.9, about 0.126 or -18 dB, so the compensation is exact
  // for material near that level.
  const double target = std::pow(10.0, -0.9);
  const double scale = target / std::sqrt(power / kLength);
  for (double& v : noise) v *= scale;

  LevelTable table{};
  for (int curve = 0; curve < 4; ++curve) {
    for (int k = 0; k < kDriveSteps; ++k) {
      const double gain = std::pow(10.0, double(k) / 20.0);
      // Fresh filters for every cell, so that no cell depends on the one measured before it. The
      // loop repeats the oversampled wet path of processPiece without asymmetry (c = 1); a change
      // to that path belongs here too.
      AllpassChain upA, upB, downA, downB;
      double lastPhase1 = 0.0;
      float lastOut1 = 0.0f;
      double sum = 0.0;
      for (int n = 0; n < kLength; ++n) {
        const float u = float(noise[std::size_t(n)] * gain);
        const double p0 = upA.process(u, kBranchA);
        const double p1 = upB.process(u, kBranchB);
        const float y0 = float(shapeAdaa(curve, p0, lastPhase1, 1.0));
        const float y1 = float(shapeAdaa(curve, p1, p0, 1.0));
        lastPhase1 = p1;
        const float wet = (downA.process(y0, kBranchA) + downB.process(lastOut1, kBranchB)) / 2.0f;
        lastOut1 = y1;
        if (n >= kSkip) sum += double(wet) * double(wet);
      }
      const double rms = std::sqrt(sum / double(kLength - kSkip));
      // The floor of 1e-12 keeps the logarithm finite if the measured output were silent.
      table[std::size_t(curve)][std::size_t(k)] = float(20.0 * std::log10(target / std::max(rms, 1e-12)));
    }
  }
  return table;
}

// The local static is built by the first caller, and the language makes other threads wait for it.
// That build shapes 4 x 37 x 32768 input samples, so prepare triggers it rather than the audio
// callback.
const Drive::LevelTable& Drive::levelTable() {
  static const LevelTable table = buildLevelTable();
  return table;
}

Drive::Drive() { loadDefaults(); }

std::span<const ParamSpec> Drive::params() const { return kParams; }

// The smoothers must know their rate before reset snaps them, which is why reset comes last.
void Drive::prepare(double sampleRate, int) {
  sampleRate = usableSampleRate(sampleRate);
  sampleRate_ = sampleRate;
  table_ = &levelTable();
  driveDb_.prepare(sampleRate, 7.0, 1e-4f);
  outputDb_.prepare(sampleRate, 7.0, 1e-4f);
  amount_.prepare(sampleRate, 10.0);
  asymmetry_.prepare(sampleRate, 300.0);
  autoLevel_.prepare(sampleRate, 20.0);
  punch_.prepare(sampleRate, 20.0);
  tone_.prepare(sampleRate, 7.0, 1e-4f);
  lowCut_.prepare(sampleRate, 7.0, 1e-4f);
  activeFade_.prepare(sampleRate, 10.0);
  curveFade_.prepare(sampleRate, 20.0);
  oversamplingFade_.prepare(sampleRate, 20.0);
  const double pole = std::exp(-2.0 * std::numbers::pi * 7.0 / sampleRate);
  dcPole_ = float(pole);
  // This gain brings the DC blocker to exactly unity at half the sample rate; without it the highs
  // would come out slightly above 1.
  dcGain_ = float((1.0 + pole) / 2.0);
  // Time constants of the punch followers: 5 ms for rising and 80 ms for falling energy.
  energyRise_ = float(std::exp(-1.0 / (0.005 * sampleRate)));
  energyFall_ = float(std::exp(-1.0 / (0.080 * sampleRate)));
  reset();
}

void Drive::updateLowCut() {
  const double cutoff = double(lowCut_.linearValue);
  // The clamp keeps the argument of tan below pi / 2, where it would blow up.
  const double g = std::tan(std::numbers::pi * std::clamp(cutoff, 0.001, 0.499 * sampleRate_) / sampleRate_);
  const double a1 = 1.0 / ((g + 1.4142135865763297) * g + 1.0);
  const double a2 = g * a1;
  lowCutCoeffs_.k = 1.4142135f;
  lowCutCoeffs_.a1 = float(a1);
  lowCutCoeffs_.a2 = float(a2);
  lowCutCoeffs_.a3 = float(g * a2);
  // The weights 1, -k and -1 subtract the band and low outputs from the input, which leaves the
  // high-pass.
  lowCutCoeffs_.m0 = 1.0f;
  lowCutCoeffs_.m1 = -1.4142135f;
  lowCutCoeffs_.m2 = -1.0f;
  lowCutAmount_ = blendAmount(cutoff / 20.0);
}

void Drive::updateTone() {
  const double cutoff = double(tone_.linearValue);
  // The filter's cutoff is held below half the sample rate, but the blend uses the requested one,
  // so 20 kHz remains a bypass at low rates as well.
  toneCoeff_ = onePoleCoeff(sampleRate_, std::min(0.49 * sampleRate_, cutoff));
  toneAmount_ = blendAmount(20000.0 / cutoff);
}

// Jumps to the current parameter values without gliding and clears all signal history. Latency is
// chosen only here: 0 in eco, which never oversamples, and 3 otherwise, even while the direct path
// runs. That way auto can switch paths without changing the reported delay.
void Drive::reset() {
  const int quality = readQuality(paramValue(kQuality));
  latencyQuality_ = quality;
  const bool eco = quality == kEco;
  latency_.store(eco ? 0 : 3, std::memory_order_relaxed);
  compensationDelay_ = eco ? 0 : 2;
  driveDb_.snap(paramValue(kDrive));
  outputDb_.snap(paramValue(kOutput));
  amount_.snap(paramValue(kMix) * 0.01f);
  asymmetry_.snap(paramValue(kAsymmetry));
  autoLevel_.snap(paramValue(kAutoGain));
  punch_.snap(paramValue(kPunch));
  tone_.snap(paramValue(kTone));
  lowCut_.snap(paramValue(kPreHighPass));
  curveInUse_ = curveTarget_ = readCurve(paramValue(kMode));
  crossfading_ = false;
  curveFade_.snap(0.0f);
  // With no earlier decision to keep, a drive between 16 and 18 dB starts on the direct path.
  oversamplingDecision_ = chooseOversampling(curveInUse_, driveDb_.value, quality, false);
  oversampledRunning_ = oversamplingDecision_;
  directRunning_ = !oversamplingDecision_;
  oversamplingFade_.snap(oversamplingDecision_ ? 1.0f : 0.0f);
  active_ = amount_.value > 0.0f;
  activeFade_.snap(active_ ? 1.0f : 0.0f);
  state_[0] = state_[1] = ChannelState{};
  for (auto& ring : latencyRing_) std::fill(std::begin(ring), std::end(ring), 0.0f);
  ringPosition_ = 0;
  sampleCounter_ = 0;
  dryEnergy_ = wetEnergy_ = 0.0f;
  previousAsymmetryDirect_ = previousAsymmetryOversampled_ = asymmetry_.value;
  negativeScale_ = 1.0 - double(asymmetry_.value) / 2.0;
  // processPiece recomputes these only while their smoothers move, so snapped values have to be
  // applied here.
  updateLowCut();
  updateTone();
}

// Asymmetry acts in two ways. Crunch shrinks its negative half to c, which runs from 1 to 0.5. The
// other curves get a bias of up to 0.5 before shaping, and the curve's value at that bias is
// subtracted so that silence stays at 0. The previous input takes the bias it had at its own time,
// so a moving asymmetry stays continuous.
double Drive::shapeOne(int curve, double x, double previousX, double asymmetry, double previousAsymmetry) const {
  const double c = 1.0 - asymmetry / 2.0;
  if (curve == kCrunch) return shapeAdaa(kCrunch, x, previousX, c);
  const double bias = asymmetry / 2.0;
  const double previousBias = previousAsymmetry / 2.0;
  return shapeAdaa(curve, x + bias, previousX + previousBias, c) - curveValue(curve, bias, c);
}

// While a curve change fades, both curves shape the same input and the results are blended.
double Drive::shape(double x, double previousX, double asymmetry, double previousAsymmetry) const {
  const double old = shapeOne(curveInUse_, x, previousX, asymmetry, previousAsymmetry);
  if (!crossfading_) return old;
  const double next = shapeOne(curveTarget_, x, previousX, asymmetry, previousAsymmetry);
  return old + (next - old) * double(curveFade_.value);
}

float Drive::levelCompensationDb(float driveDb) const {
  auto lookup = [&](int curve) {
    const auto& row = (*table_)[std::size_t(curve)];
    const float d = std::clamp(driveDb, 0.0f, 36.0f);
    // The index stops at 35 so that the entry above it exists. At 36 dB the fraction becomes 1 and
    // yields the last entry; at 6.5 dB the result lies halfway between entries 6 and 7.
    const int i = std::min(int(std::floor(d)), 35);
    return row[std::size_t(i)] + (row[std::size_t(i) + 1] - row[std::size_t(i)]) * (d - float(i));
  };
  const float old = lookup(curveInUse_);
  if (!crossfading_) return old;
  return old + (lookup(curveTarget_) - old) * curveFade_.value;
}

// Wakes from idle with cleared filters and fades in from the delayed input. The latency ring is
// left alone because it kept running while idle. oversamplingDecision_ must already be up to date,
// since it selects the path to start on.
void Drive::activate() {
  state_[0] = state_[1] = ChannelState{};
  curveInUse_ = curveTarget_ = readCurve(paramValue(kMode));
  crossfading_ = false;
  curveFade_.snap(0.0f);
  oversampledRunning_ = oversamplingDecision_;
  directRunning_ = !oversamplingDecision_;
  oversamplingFade_.snap(oversamplingDecision_ ? 1.0f : 0.0f);
  dryEnergy_ = wetEnergy_ = 0.0f;
  sampleCounter_ = 0;
  previousAsymmetryDirect_ = previousAsymmetryOversampled_ = asymmetry_.value;
  active_ = true;
  activeFade_.snap(0.0f);
  activeFade_.setTarget(1.0f);
}

// Puts the path in the state it would have if the last input had been held forever. The shaper
// gets that input as both current and previous value, so the down-sampling filters are filled with
// the matching output. It must run before lastDriven and lastRaw take the new sample.
void Drive::startOversampledPath() {
  for (ChannelState& s : state_) {
    const float driven = float(s.lastDriven);
    s.wetUpA.fill(driven);
    s.wetUpB.fill(driven);
    for (AllpassChain* chain : {&s.dryUpA, &s.dryUpB, &s.dryDownA, &s.dryDownB}) chain->fill(s.lastRaw);
    s.lastDryPhase1Out = s.lastRaw;
    s.lastPhase1 = s.lastDriven;
    s.lastDryPhase1In = s.lastRaw;
    const float shaped = float(shape(s.lastDriven, s.lastDriven, previousAsymmetryDirect_, previousAsymmetryDirect_));
    s.wetDownA.fill(shaped);
    s.wetDownB.fill(shaped);
    s.lastWetPhase1Out = shaped;
  }
  previousAsymmetryOversampled_ = previousAsymmetryDirect_;
  oversampledRunning_ = true;
}

// Only the compensation rings need filling, as lastDriven and lastRaw are kept current whichever
// path runs.
void Drive::startDirectPath() {
  for (ChannelState& s : state_) {
    const float shaped = float(shape(s.lastDriven, s.lastDriven, previousAsymmetryDirect_, previousAsymmetryDirect_));
    std::fill(std::begin(s.wetRing), std::end(s.wetRing), shaped);
    std::fill(std::begin(s.dryRing), std::end(s.dryRing), s.lastRaw);
  }
  directRunning_ = true;
}

// Clears tiny values from the states that feed back into themselves, where a decaying tail could
// linger as slow denormal numbers. The rings are overwritten with new samples anyway.
void Drive::flushDenormals() {
  for (ChannelState& s : state_) {
    s.lowCut.s1 = flushTiny(s.lowCut.s1);
    s.lowCut.s2 = flushTiny(s.lowCut.s2);
    for (AllpassChain* chain : {&s.wetUpA, &s.wetUpB, &s.dryUpA, &s.dryUpB, &s.wetDownA, &s.wetDownB, &s.dryDownA,
                                &s.dryDownB})
      for (int i = 0; i < 3; ++i) {
        chain->in[i] = flushTiny(chain->in[i]);
        chain->out[i] = flushTiny(chain->out[i]);
      }
    s.tone = flushTiny(s.tone);
    s.dcIn = flushTiny(s.dcIn);
    s.dcOut = flushTiny(s.dcOut);
  }
  dryEnergy_ = flushTiny(dryEnergy_);
  wetEnergy_ = flushTiny(wetEnergy_);
}

void Drive::process(float* const* channels, int numChannels, int numSamples, const Transport*) {
  // Before prepare there is no level table; the block passes untouched.
  if (numChannels < 1 || numSamples < 1 || table_ == nullptr) return;
  // Leaving or entering "eco" changes the latency; a reset takes it so the latency reported is the
  // one the paths have.
  if ((readQuality(paramValue(kQuality)) == kEco) != (latencyQuality_ == kEco)) reset();
  processFiniteStereo(
      channels, numChannels, numSamples,
      [&](float* const* stretch, int count, int length) { processPiece(stretch, count, length); }, [&] { reset(); });
}

// Expects n to be 1 or 2: the state holds two channels, and the energies are divided by n.
void Drive::processPiece(float* const* channels, int n, int numSamples) {
  const int curve = readCurve(paramValue(kMode));
  const int quality = readQuality(paramValue(kQuality));
  const float driveParam = paramValue(kDrive);
  const float amountParam = paramValue(kMix) * 0.01f;
  driveDb_.setTarget(driveParam);
  amount_.setTarget(amountParam);
  outputDb_.setTarget(paramValue(kOutput));
  asymmetry_.setTarget(paramValue(kAsymmetry));
  autoLevel_.setTarget(paramValue(kAutoGain));
  punch_.setTarget(paramValue(kPunch));
  tone_.setTarget(paramValue(kTone));
  lowCut_.setTarget(paramValue(kPreHighPass));
  // Uses the target drive rather than the gliding one, so the path change begins together with the
  // glide.
  oversamplingDecision_ = chooseOversampling(curve, driveParam, quality, oversamplingDecision_);
  oversamplingFade_.setTarget(oversamplingDecision_ ? 1.0f : 0.0f);

  const int latency = latency_.load(std::memory_order_relaxed);
  auto passDelayed = [&](int i) {
    for (int c = 0; c < n; ++c) {
      float* ring = latencyRing_[c];
      ring[ringPosition_] = channels[c][i];
      // Reads after writing, so a latency of 0 returns the sample just stored and 3 returns the
      // oldest of the four slots.
      channels[c][i] = ring[(ringPosition_ + 4 - latency) & 3];
    }
    ringPosition_ = (ringPosition_ + 1) & 3;
  };

  if (!active_) {
    if (amountParam <= 0.0f) {
      // Idle audio still has to be delayed by the reported latency, and this also keeps the ring
      // filled for the next activation.
      if (latency != 0)
        for (int i = 0; i < numSamples; ++i) passDelayed(i);
      return;
    }
    activate();
  } else if (amountParam > 0.0f) {
    // Turns a fade-out that is still under way back up.
    activeFade_.setTarget(1.0f);
  }

  for (int i = 0; i < numSamples; ++i) {
    // The module can go idle in mid-block; the remaining frames then take the same ring without a
    // gap.
    if (!active_) {
      passDelayed(i);
      continue;
    }
    // A curve chosen during a fade waits until that fade ends and then starts its own, so no more
    // than two curves are blended.
    if (!crossfading_ && curve != curveInUse_) {
      curveTarget_ = curve;
      crossfading_ = true;
      curveFade_.snap(0.0f);
      curveFade_.setTarget(1.0f);
    }
    curveFade_.next();
    const float o = oversamplingFade_.next();
    // A path starts as soon as the fade is heading for it, and the other keeps running until its
    // weight has reached zero.
    if ((o > 0.0f || oversamplingFade_.target > 0.0f) && !oversampledRunning_) startOversampledPath();
    if ((o < 1.0f || oversamplingFade_.target < 1.0f) && !directRunning_) startDirectPath();

    const float driveDb = driveDb_.next();
    const float driveGain = dbToGain(driveDb);
    const double asymmetry = asymmetry_.next();
    negativeScale_ = 1.0 - asymmetry / 2.0;
    const float amount = amount_.next();
    const float fade = activeFade_.next();
    const float autoLevel = autoLevel_.next();
    const float punch = punch_.next();
    const float outputDb = outputDb_.next();
    if (tone_.moving) {
      tone_.next();
      updateTone();
    }
    if (lowCut_.moving) {
      lowCut_.next();
      updateLowCut();
    }
    // autoLevel scales the compensation in dB: -8 dB at a setting of 0.5 becomes -4 dB.
    const float autoGain = dbToGain(levelCompensationDb(driveDb) * autoLevel);

    float wetOut[2] = {};
    float dryOut[2] = {};
    float delayedRaw[2] = {};
    float wetEnergy = 0.0f;
    float dryEnergy = 0.0f;
    for (int c = 0; c < n; ++c) {
      ChannelState& s = state_[c];
      const float x = channels[c][i];
      float* ring = latencyRing_[c];
      ring[ringPosition_] = x;
      delayedRaw[c] = ring[(ringPosition_ + 4 - latency) & 3];
      float filtered = x;
      if (lowCutAmount_ > 0.0f) filtered = x + (svfStep(lowCutCoeffs_, s.lowCut, x) - x) * lowCutAmount_;
      const double u = double(filtered * driveGain);

      float wetOs = 0.0f, dryOs = 0.0f, wetDirect = 0.0f, dryDirect = 0.0f;
      if (oversampledRunning_) {
        const float uf = float(u);
        // The two branches yield the two samples of the doubled rate, p0 before p1.
        const double p0 = s.wetUpA.process(uf, kBranchA);
        const double p1 = s.wetUpB.process(uf, kBranchB);
        // lastPhase1 belongs to the previous frame and so carries the previous asymmetry; p1 and
        // p0 share this frame's.
        const float y0 = float(shape(p0, s.lastPhase1, asymmetry, previousAsymmetryOversampled_));
        const float y1 = float(shape(p1, p0, asymmetry, asymmetry));
        s.lastPhase1 = p1;
        // The second branch takes the shaped sample of the frame before, the one-step offset that
        // the half-band pair needs on the way down.
        wetOs = (s.wetDownA.process(y0, kBranchA) + s.wetDownB.process(s.lastWetPhase1Out, kBranchB)) / 2.0f;
        s.lastWetPhase1Out = y1;
        const float r0 = s.dryUpA.process(x, kBranchA);
        const float r1 = s.dryUpB.process(x, kBranchB);
        // Averaging neighbours is what the shaper does where its curve is a straight line, so the
        // dry signal gets the same filtering and delay.
        const float d0 = (r0 + s.lastDryPhase1In) / 2.0f;
        const float d1 = (r1 + r0) / 2.0f;
        s.lastDryPhase1In = r1;
        dryOs = (s.dryDownA.process(d0, kBranchA) + s.dryDownB.process(s.lastDryPhase1Out, kBranchB)) / 2.0f;
        s.lastDryPhase1Out = d1;
      }
      if (directRunning_) {
        wetDirect = float(shape(u, s.lastDriven, asymmetry, previousAsymmetryDirect_));
        dryDirect = (x + s.lastRaw) / 2.0f;
        if (compensationDelay_ != 0) {
          // Delays the direct path by two samples to line it up with the filter delay of the
          // oversampled path.
          const int read = (ringPosition_ + 4 - compensationDelay_) & 3;
          s.wetRing[ringPosition_] = wetDirect;
          s.dryRing[ringPosition_] = dryDirect;
          wetDirect = s.wetRing[read];
          dryDirect = s.dryRing[read];
        }
      }
      s.lastDriven = u;
      s.lastRaw = x;
      float wet, dry;
      if (oversampledRunning_ && directRunning_) {
        wet = wetDirect + (wetOs - wetDirect) * o;
        dry = dryDirect + (dryOs - dryDirect) * o;
      } else if (oversampledRunning_) {
        wet = wetOs;
        dry = dryOs;
      } else {
        wet = wetDirect;
        dry = dryDirect;
      }
      if (toneAmount_ > 0.0f) wet = wet + (onePoleStep(toneCoeff_, s.tone, wet).low - wet) * toneAmount_;
      wet *= autoGain;
      // Energy is summed over the channels, so punch applies one gain to both and does not shift
      // the stereo image.
      wetEnergy += wet * wet;
      dryEnergy += dry * dry;
      wetOut[c] = wet;
      dryOut[c] = dry;
    }
    // Updated only after the channel loop, since every channel of the frame needs the old value.
    previousAsymmetryDirect_ = previousAsymmetryOversampled_ = asymmetry;

    const float wetLevel = wetEnergy / float(n);
    const float dryLevel = dryEnergy / float(n);
    wetEnergy_ = wetLevel + (wetEnergy_ - wetLevel) * (wetLevel > wetEnergy_ ? energyRise_ : energyFall_);
    dryEnergy_ = dryLevel + (dryEnergy_ - dryLevel) * (dryLevel > dryEnergy_ ? energyRise_ : energyFall_);
    // Punch pushes the wet level towards the dry envelope. If dry energy is four times the wet,
    // the gap is 6 dB, and a punch of 0.5 adds 3 dB. The small offsets make silence read as 0 dB,
    // and the clamp limits the gain to 12 dB either way.
    float punchDb = 0.0f;
    if (punch != 0.0f)
      punchDb = std::clamp(10.0f * std::log10((dryEnergy_ + 1e-12f) / (wetEnergy_ + 1e-12f)) * punch, -12.0f, 12.0f);
    const float outputGain = dbToGain(punchDb + outputDb);

    for (int c = 0; c < n; ++c) {
      ChannelState& s = state_[c];
      // Output gain and punch touch the wet part only, so at an amount of 0 they have no effect.
      const float y = dryOut[c] + (outputGain * wetOut[c] - dryOut[c]) * amount;
      const float z = (y - s.dcIn) * dcGain_ + dcPole_ * s.dcOut;
      s.dcIn = y;
      s.dcOut = z;
      channels[c][i] = delayedRaw[c] + (z - delayedRaw[c]) * fade;
    }

    ringPosition_ = (ringPosition_ + 1) & 3;
    if (crossfading_ && !curveFade_.moving()) {
      curveInUse_ = curveTarget_;
      crossfading_ = false;
    }
    if (!oversamplingFade_.moving()) {
      if (oversamplingFade_.value >= 1.0f)
        directRunning_ = false;
      else if (oversamplingFade_.value <= 0.0f)
        oversampledRunning_ = false;
    }
    // At an amount of 0 the output is still the dry copy after averaging and the DC blocker, not
    // the plain input. A second fade to the delayed input therefore runs before the module goes
    // idle.
    if (amountParam <= 0.0f && amount_.value <= 0.0f && activeFade_.target > 0.0f) activeFade_.setTarget(0.0f);
    if (activeFade_.target <= 0.0f && !activeFade_.moving()) active_ = false;
    if (++sampleCounter_ >= 64) {
      sampleCounter_ = 0;
      flushDenormals();
    }
  }
}

}  // namespace tso
