/*
 * Turns a stereo input into separate early and late reverb signals, one sample per call of
 * process. The input passes a pre-delay and a DC blocker, is spread over eight lines by the
 * diffuser, and feeds a tank whose lines are filtered, mixed and written back. The mixes keep the
 * energy, so the decay comes from the gains that designDamping derives from the line lengths. This
 * fixes the order of calls: prepare, computeDelayLengths, designDamping, then startInterpolation,
 * with stepInterpolation moving the gains towards their targets.
 */
#include "effects/modules/delay_reverb/reverb_network.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "effects/modules/dsp/levels.h"
#include "effects/modules/dsp/rounding.h"
#include "effects/modules/dsp/svf.h"

namespace tso {

namespace {

constexpr double kDiffuserMs[4][8] = {
    {12.3494, 23.4525, 16.5916, 18.3418, 3.3434, 10.6546, 2.0515, 8.3544},
    {0.3905, 2.7605, 10.9066, 3.1997, 6.7727, 4.7697, 8.148, 10.319},
    {1.9152, 2.5022, 4.2254, 3.128, 5.9131, 0.8845, 0.3707, 4.625},
    {1.6482, 1.2826, 2.909, 2.5371, 0.5241, 2.1922, 0.1914, 0.7882},
};
// Each row must hold every index from 0 to 7 once. A repeated index would double one line and drop
// another, and the stage would no longer keep its energy.
constexpr int kPermutation[4][8] = {
    {1, 7, 5, 6, 3, 2, 0, 4},
    {6, 5, 7, 1, 0, 3, 2, 4},
    {6, 5, 0, 1, 3, 7, 4, 2},
    {2, 7, 0, 6, 5, 4, 3, 1},
};
constexpr float kSigns[4][8] = {
    {-1, -1, -1, +1, -1, -1, +1, -1},
    {+1, -1, +1, +1, -1, -1, -1, +1},
    {+1, -1, -1, +1, +1, -1, +1, -1},
    {+1, -1, -1, -1, +1, +1, -1, -1},
};
// Early-reflection tap signs of stages 1 to 3 (stage 0 has none).
constexpr float kEarlyLeft[4][8] = {
    {},
    {+1, -1, +1, -1, +1, -1, +1, -1},
    {+1, -1, -1, +1, +1, -1, -1, +1},
    {+1, -1, +1, -1, -1, +1, -1, +1},
};
// Multiplied entry by entry with the same row of kEarlyLeft, each used row sums to 0, so left and
// right take orthogonal mixes of one stage. kLateLeft and kLateRight pair up in the same way.
constexpr float kEarlyRight[4][8] = {
    {},
    {+1, +1, -1, -1, +1, +1, -1, -1},
    {+1, +1, +1, +1, -1, -1, -1, -1},
    {+1, +1, -1, -1, -1, -1, +1, +1},
};
constexpr double kTankMs[8] = {37.2833, 46.6813, 54.7069, 71.1785, 82.019, 104.4741, 115.5513, 147.5572};
constexpr int kModulatedLines[4] = {1, 3, 5, 6};
constexpr double kModulationHz[4] = {0.11, 0.23, 0.41, 0.67};
constexpr float kLateLeft[8] = {+1, -1, -1, +1, +1, -1, -1, +1};
constexpr float kLateRight[8] = {+1, -1, +1, -1, -1, +1, -1, +1};
constexpr double kProbeHz[3] = {150.0, 1000.0, 8000.0};

bool isPrime(int n) {
  if (n < 2) return false;
  if (n % 2 == 0) return n == 2;
  for (int d = 3; d * d <= n; d += 2)
    if (n % d == 0) return false;
  return true;
}

// Three passes of sums and differences, then a scale of 1/sqrt(8), keep the sum of squares: a lone
// 1 becomes eight values of magnitude 0.354, whose squares add up to 1 again.
void hadamard(float v[8]) {
  for (int span = 1; span < 8; span <<= 1)
    for (int start = 0; start < 8; start += 2 * span)
      for (int i = start; i < start + span; ++i) {
        const float a = v[i];
        const float b = v[i + span];
        v[i] = a + b;
        v[i + span] = a - b;
      }
  for (int i = 0; i < 8; ++i) v[i] *= 0.35355338f;
}

// Depends on its two arguments alone, so a cell gives the same value whenever it is looked up. The
// upper 53 bits scale to 0..2 and shift to -1..1.
float hashNoise(int generator, std::int64_t cell) {
  std::uint64_t x = std::uint64_t(generator + 1) * 0xD1B54A32D192ED03ull + std::uint64_t(cell) * 0x9E3779B97F4A7C15ull;
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  return float(double(x >> 11) * 0x1p-52 - 1.0);
}

}  // namespace

int ReverbNetwork::msToSamples(double ms) const { return roundHalfAway(ms * 0.001 * sampleRate_); }

void ReverbNetwork::prepare(double sampleRate) {
  sampleRate_ = sampleRate;
  for (DelayLine& line : predelay_) line.prepare(msToSamples(1000.0) + 8);
  for (int i = 0; i < kStages; ++i)
    for (int k = 0; k < kLines; ++k) diffuser_[i][k].prepare(msToSamples(1.6 * kDiffuserMs[i][k]) + 4);
  // 236.89152 ms is the longest tank line at scale 1.6, 147.5572 * 1.6 = 236.09152, plus 0.8 ms
  // for the deepest modulation. The 512 samples leave room for the prime search and the
  // interpolated read.
  for (DelayLine& line : tank_) line.prepare(msToSamples(236.89152) + 512);
  g400_ = onePoleCoeff(sampleRate, 400.0);
  g2500_ = onePoleCoeff(sampleRate, 2500.0);
  const double v = svfPrewarp(sampleRate, 400.0);
  const double w = svfPrewarp(sampleRate, 2500.0);
  for (int p = 0; p < 3; ++p) {
    // Low sample rates move a probe down to keep it below Nyquist: at 16 kHz the 8000 Hz probe
    // sits at 6720 Hz.
    const double fc = std::max(0.001, std::min(kProbeHz[p], 0.42 * sampleRate));
    const double b = std::tan(std::numbers::pi * std::min(0.499 * sampleRate, fc) / sampleRate);
    const std::complex<double> low = 1.0 / (1.0 + std::complex<double>(0.0, b / v));
    const std::complex<double> shelf(0.0, b / w);
    const std::complex<double> high = shelf / (1.0 + shelf);
    lowResponse_[p] = {float(low.real()), float(low.imag())};
    highResponse_[p] = {float(high.real()), float(high.imag())};
  }
  const double pole = std::exp(-2.0 * std::numbers::pi * 10.0 / sampleRate);
  dcPole_ = float(pole);
  dcGain_ = float((1.0 + pole) / 2.0);
  dcPrevX_[0] = dcPrevX_[1] = dcPrevY_[0] = dcPrevY_[1] = 0.0f;
  for (int k = 0; k < 4; ++k) generators_[k].increment = kModulationHz[k] / sampleRate;
}

void ReverbNetwork::computeDelayLengths(double scale) {
  appliedScale_ = float(std::clamp(scale, 0.3, 1.6));
  const double applied = double(appliedScale_);
  for (int i = 0; i < kStages; ++i)
    for (int k = 0; k < kLines; ++k)
      diffuserLength_[i][k] = std::clamp(msToSamples(applied * kDiffuserMs[i][k]), 0, diffuser_[i][k].maxIndex);
  const int m = msToSamples(0.8);
  // The shortest length and the margin keep a modulated read inside the line for motion up to 1.
  // At 48 kHz m is 38, so a length of 44 still leaves 43 - 38.4 = 4.6 samples at the deepest
  // swing.
  const int floorLength = m + 6;
  const int margin = m + 4;
  for (int k = 0; k < kLines; ++k) {
    int c = std::max(msToSamples(applied * kTankMs[k]), floorLength);
    // Starting above the previous length keeps two lines from settling on the same prime. At 48
    // kHz and scale 1 the first line asks for 1790 samples and the search stops at 1801.
    c = std::max(c, k == 0 ? 2 : tankLength_[k - 1] + 1);
    while (!isPrime(c)) ++c;
    tankLength_[k] = std::min(c, tank_[k].maxIndex - margin);
  }
  cache_.valid = false;
}

void ReverbNetwork::clear() {
  for (DelayLine& line : predelay_) line.clear();
  for (auto& stage : diffuser_)
    for (DelayLine& line : stage) line.clear();
  for (DelayLine& line : tank_) line.clear();
  for (int k = 0; k < kLines; ++k) state400_[k] = state2500_[k] = 0.0f;
  dcPrevX_[0] = dcPrevX_[1] = dcPrevY_[0] = dcPrevY_[1] = 0.0f;
}

void ReverbNetwork::forgetModulationCells() {
  // No real cell is negative, so -1 makes the next lookup hash both ends afresh.
  for (Generator& g : generators_) g.lastCell = -1;
}

float ReverbNetwork::modulationNoise(int k, std::uint64_t sampleCounter) {
  Generator& g = generators_[k];
  const double position = double(sampleCounter) * g.increment + 0.37 * double(k);
  const double cellStart = std::floor(position);
  const std::int64_t cell = std::int64_t(cellStart);
  if (cell != g.lastCell) {
    g.lastCell = cell;
    g.value0 = hashNoise(k, cell);
    g.value1 = hashNoise(k, cell + 1);
  }
  const float t = float(position - cellStart);
  // Smoothstep between the cell's ends: the slope is 0 at both, and value1 becomes the next cell's
  // value0, so the read position glides across cells without a jump.
  return g.value0 + (g.value1 - g.value0) * t * t * (3.0f - 2.0f * t);
}

float ReverbNetwork::shelfResponseDb(int probe, float a, float b) const {
  const float low = std::norm(1.0f + a * lowResponse_[probe]);
  const float high = std::norm(1.0f + b * highResponse_[probe]);
  return 10.0f * std::log10(std::max(1e-30f, low * high));
}

// All three arguments are divisors and must be above 0.
void ReverbNetwork::designDamping(float decaySeconds, float body, float air) {
  const float sr = float(sampleRate_);
  for (int k = 0; k < kLines; ++k) {
    // The loss in dB of one trip that adds up to 60 dB in decaySeconds. A 4800-sample line at 48
    // kHz with 2 s needs -3 dB; a body of 2 makes that -1.5 dB in the lows, an air of 0.5 makes it
    // -6 dB in the highs.
    const float d = -60.0f * float(tankLength_[k]) / (sr * decaySeconds);
    const float e = d / body;
    const float g = d / air;
    float lowDb = e - d;
    float highDb = g - d;
    float w = d;
    for (int iteration = 0; iteration < 3; ++iteration) {
      const float a = std::pow(10.0f, lowDb / 20.0f) - 1.0f;
      const float b = std::pow(10.0f, highDb / 20.0f) - 1.0f;
      // The error left at the middle probe. As w takes it up for the whole band, it is subtracted
      // from the low and high corrections, which would otherwise count it twice.
      const float o = d - (shelfResponseDb(1, a, b) + w);
      const float nextLow = std::clamp(e - (w + shelfResponseDb(0, a, b)) + lowDb - o, -40.0f, 24.0f);
      const float nextHigh = std::clamp(g - (w + shelfResponseDb(2, a, b)) + highDb - o, -40.0f, 24.0f);
      w = w + o;
      lowDb = nextLow;
      highDb = nextHigh;
    }
    const float lowShelf = std::pow(10.0f, lowDb / 20.0f) - 1.0f;
    const float highShelf = std::pow(10.0f, highDb / 20.0f) - 1.0f;
    float gain = std::pow(10.0f, std::min(0.0f, w) / 20.0f);
    // An upper bound for the filter's gain at any frequency. Holding it under 1 keeps the feedback
    // from growing, even where the shelves boost.
    const float loop = std::max(1.0f + lowShelf, 1.0f) * gain * std::max(1.0f + highShelf, 1.0f);
    if (loop > 0.99995f) gain *= 0.99995f / loop;
    gain_[k].target = gain;
    lowShelf_[k].target = lowShelf;
    highShelf_[k].target = highShelf;
  }
}

std::array<float, 3> ReverbNetwork::dampingTarget(int line) const {
  return {gain_[line].target, lowShelf_[line].target, highShelf_[line].target};
}

void ReverbNetwork::startInterpolation(bool jump) {
  const auto start = [jump](Interpolated& v) {
    if (jump) {
      v.current = v.target;
      v.increment = 0.0f;
    } else {
      v.increment = (v.target - v.current) * 0.0625f;
    }
  };
  for (int k = 0; k < kLines; ++k) {
    start(gain_[k]);
    start(lowShelf_[k]);
    start(highShelf_[k]);
  }
  start(outputGain_);
}

void ReverbNetwork::stepInterpolation(bool land) {
  const auto step = [land](Interpolated& v) { v.current = land ? v.target : v.current + v.increment; };
  for (int k = 0; k < kLines; ++k) {
    step(gain_[k]);
    step(lowShelf_[k]);
    step(highShelf_[k]);
  }
  step(outputGain_);
}

void ReverbNetwork::flushDampingStates() {
  for (int k = 0; k < kLines; ++k) {
    state400_[k] = flushTiny(state400_[k]);
    state2500_[k] = flushTiny(state2500_[k]);
  }
}

ReverbNetwork::Output ReverbNetwork::process(float inL, float inR, float predelay, float inputGain, float motion,
                                             std::uint64_t sampleCounter) {
  Output out;
  predelay_[0].push(inL);
  predelay_[1].push(inR);
  const float delayed[2] = {predelay_[0].readCubic(double(predelay) + 1.0), predelay_[1].readCubic(double(predelay) + 1.0)};
  float y[2];
  for (int c = 0; c < 2; ++c) {
    y[c] = dcGain_ * (delayed[c] - dcPrevX_[c]) + dcPole_ * dcPrevY_[c];
    dcPrevX_[c] = delayed[c];
    dcPrevY_[c] = y[c];
  }
  const float a = 0.5f * inputGain * y[0];
  const float b = 0.5f * inputGain * y[1];

  float stage[kLines] = {a, a, a, a, b, b, b, b};
  for (int i = 0; i < kStages; ++i) {
    float reads[kLines];
    for (int k = 0; k < kLines; ++k) {
      diffuser_[i][k].push(stage[k]);
      reads[k] = diffuser_[i][k].read(diffuserLength_[i][k]);
    }
    float v[kLines];
    for (int m = 0; m < kLines; ++m) v[m] = reads[kPermutation[i][m]];
    hadamard(v);
    for (int m = 0; m < kLines; ++m) stage[m] = v[m] * kSigns[i][m];
    if (i == 0) continue;
    for (int m = 0; m < kLines; ++m) {
      out.earlyL += kEarlyLeft[i][m] * stage[m];
      out.earlyR += kEarlyRight[i][m] * stage[m];
    }
  }

  float taps[kLines];
  // This read comes before the push at the end, so length - 1 finds the sample that the full
  // length would find after it.
  for (int k = 0; k < kLines; ++k) taps[k] = tank_[k].read(tankLength_[k] - 1);
  if (motion > 0.0f) {
    const double depth = double(motion) * 0.0008 * sampleRate_;
    for (int g = 0; g < 4; ++g) {
      const int k = kModulatedLines[g];
      taps[k] = tank_[k].readLagrange(double(modulationNoise(g, sampleCounter)) * depth + double(tankLength_[k] - 1));
    }
  }
  float sum = 0.0f;
  float damped[kLines];
  for (int k = 0; k < kLines; ++k) {
    const float t = taps[k];
    out.lateL += kLateLeft[k] * t;
    out.lateR += kLateRight[k] * t;
    const float lp = onePoleStep(g2500_, state2500_[k], t).low;
    const float x = t + highShelf_[k].current * (t - lp);
    const float lp2 = onePoleStep(g400_, state400_[k], x).low;
    damped[k] = (x + lowShelf_[k].current * lp2) * gain_[k].current;
    sum += damped[k];
  }
  // Subtracting a quarter of the sum keeps the sum of squares: eight lines of 1 give 2 here and go
  // back as -1 each.
  const float average = 0.25f * sum;
  for (int k = 0; k < kLines; ++k) tank_[k].push(flushTiny(damped[k] - average + stage[k]));
  return out;
}

}  // namespace tso
