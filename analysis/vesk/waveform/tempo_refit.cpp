/*
 * Turns the beats track into a new, evenly spaced grid. refitTempo takes a median tempo from the
 * old grid's intervals, then sharpens the track's peaks at twice the frame rate and hands them to
 * estimateTempo, which finds a period by autocorrelation and comb scores. Where both tempi are
 * plausible, octave shifts and simple ratios pull the estimate toward the median. gridEnergy then
 * scores period and phase candidates against the raw track, not the sharpened one. Periods are in
 * frames during that search and in seconds once beats are laid. The output map is assigned last,
 * so a refusal leaves it as it was.
 */
#include "analysis/vesk/waveform/tempo_refit.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "analysis/dsp/vector_kernels.h"
#include "analysis/vesk/hann_window.h"
#include "analysis/vesk/interpolation.h"

namespace Vesk::flow {
namespace {

constexpr int kLags = 4096;
constexpr double kChunkAudioFrames = 1396736.0;
constexpr double kFastestPeriod = 60.0 / 193.0;
constexpr double kSlowestPeriod = 60.0 / 78.0;

// A_j = sum over k < min(m, n - j - start) of o[start + k + j] o[start + k].
double lagProduct(const std::vector<float>& o, std::size_t start, std::size_t span, std::size_t lag) {
  const std::size_t n = o.size();
  // Without this guard the unsigned n - lag - start below would wrap. The lagged factor may run
  // past the chunk into the next one; only the end of the series shortens the sum.
  if (start + lag >= n) return 0.0;
  const std::size_t count = std::min(span, n - lag - start);
  return tessaro::inference::dsp::dotProduct(o.data() + start + lag, o.data() + start, count);
}

// Comb teeth of a period that stay inside the lags.
double combTeeth(double period) { return std::floor(4093.0 / period) - 1.0; }

}  // namespace

// Sorts its own copy, so the caller's order stays.
double medianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return valueAtFraction(values.data(), values.size(), 0.5);
}

std::vector<double> upsampleCubic(const std::vector<double>& values, int factor) {
  if (factor <= 1) return values;
  const std::size_t n = values.size();
  std::vector<double> out(n * static_cast<std::size_t>(factor), 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    // Neighbours past either end repeat the end value. Halfway (t = 0.5) the weights are -1/16,
    // 9/16, 9/16, -1/16, so 0, 1, 2, 3 gives 1.5 between 1 and 2.
    const double p0 = values[i > 0 ? i - 1 : 0];
    const double p1 = values[i];
    const double p2 = values[std::min(i + 1, n - 1)];
    const double p3 = values[std::min(i + 2, n - 1)];
    out[i * static_cast<std::size_t>(factor)] = p1;
    for (int j = 1; j < factor; ++j) {
      const double t = static_cast<double>(j) / factor;
      const double t2 = t * t;
      const double t3 = t2 * t;
      out[i * static_cast<std::size_t>(factor) + static_cast<std::size_t>(j)] =
          -0.5 * (t - 2 * t2 + t3) * p0 - 0.5 * (5 * t2 - 2 - 3 * t3) * p1 - 0.5 * (-t - 4 * t2 + 3 * t3) * p2 - 0.5 * (t2 - t3) * p3;
    }
  }
  return out;
}

double gridEnergy(const std::vector<double>& x, double period, double phase, double width, std::vector<double>& scratch) {
  scratch.clear();
  const auto frames = static_cast<double>(x.size());
  // The windowed branch needs a positive period to move forward and a width above 1 so that
  // neighbouring windows do not overlap. Other values, NaN included, take the full scan.
  if (!(period > 0.0) || !(width > 1.0)) {
    // The general form: every frame against its nearest grid position.
    for (std::size_t i = 0; i < x.size(); ++i) {
      // The added 0.5 makes floor(q) the nearest position's index and q - e - 0.5 the signed
      // offset from it in periods. With period 10, phase 0.01 and width 12, frame 10 gives q =
      // 1.49, index 1, offset -0.01 and r = 0.38.
      const double q = (static_cast<double>(i) - period * phase) / period + 0.5;
      const double e = std::floor(q);
      if (!(e >= 0.0)) continue;
      const auto index = static_cast<std::size_t>(e);
      if (scratch.size() < index + 1) scratch.resize(index + 1, 0.0);
      const double r = (q - e - 0.5) * width + 0.5;
      if (r > 0.0 && r < 1.0) scratch[index] += x[i] * x[i] * hann(r);
    }
  } else {
    // Only frames within 1 / (2 width) of a period around position e carry weight; the others add
    // nothing, so each position visits just its window.
    const double half = 0.5 / width;
    for (double e = 0.0;; e += 1.0) {
      const double low = period * (phase + e - half);
      if (low >= frames) break;
      const double high = period * (phase + e + half);
      for (double i = std::max(0.0, std::floor(low)); i < frames && i <= high; i += 1.0) {
        const double q = (i - period * phase) / period + 0.5;
        // The range starts at a rounded-down frame, so the index and window tests of the full scan
        // still decide what counts.
        if (std::floor(q) != e) continue;
        const double r = (q - e - 0.5) * width + 0.5;
        if (!(r > 0.0 && r < 1.0)) continue;
        const auto index = static_cast<std::size_t>(e);
        if (scratch.size() < index + 1) scratch.resize(index + 1, 0.0);
        const double v = x[static_cast<std::size_t>(i)];
        scratch[index] += v * v * hann(r);
      }
    }
  }
  double sum = 0.0;
  for (const double v : scratch) sum += v;
  return sum;
}

double estimateTempo(const std::vector<double>& series, int hop, int sampleRate) {
  const std::size_t n = series.size();
  if (n == 0) return -1.0;
  if (hop < 1 || sampleRate <= 0) return 0.0;
  // At hop 512 a chunk holds 2728 values, 31.7 s at 44100 Hz. A hop above 1396736 leaves no whole
  // value, hence the check below.
  const auto chunk = static_cast<std::size_t>(std::floor(kChunkAudioFrames / hop));
  if (chunk == 0) return 0.0;
  const std::size_t chunks = (n + chunk - 1) / chunk;
  const double frameRate = static_cast<double>(sampleRate) / hop;
  std::vector<float> o(n);
  for (std::size_t i = 0; i < n; ++i) o[i] = series[i] > 0.0 ? static_cast<float>(series[i]) : 0.0f;

  std::size_t chosen = 0;
  double chosenEnergy = 0.0;
  for (std::size_t c = 0; c < chunks; ++c) {
    const std::size_t start = c * chunk;
    const std::size_t span = std::min(chunk, n - start);
    double energy = 0.0;
    for (std::size_t j = 0; j < static_cast<std::size_t>(kLags); ++j) {
      // Dividing by the full chunk length, not by span, keeps a short last chunk from being scaled
      // up against the others.
      const double v = 50.0 * std::sqrt(std::max(0.0, lagProduct(o, start, span, j))) / static_cast<double>(chunk);
      energy += v * v;
    }
    if (c == 0 || energy > chosenEnergy) {
      chosen = c;
      chosenEnergy = energy;
    }
  }
  const std::size_t start = chosen * chunk;
  const std::size_t span = std::min(chunk, n - start);
  std::vector<double> ac(kLags);
  for (std::size_t j = 0; j < ac.size(); ++j) {
    ac[j] = 50.0 * std::sqrt(std::max(0.0, lagProduct(o, start, span, j)) / static_cast<double>(span));
  }

  // Comb scores of beat periods from 193 down to 78 BPM, favouring tempi near 128 BPM.
  std::vector<float> scores;
  for (int i = 0;; ++i) {
    // Candidates are 1 ms apart, 459 in all. Candidate 158 is 0.46888 s, or 127.96 BPM.
    const double period = kFastestPeriod + 0.001 * i;
    if (!(period < kSlowestPeriod)) break;
    const double tempo = 60.0 / period;
    const double frames = period * frameRate;
    std::array<double, 9> sums{};
    for (int z = 0; z * frames < kLags; ++z) {
      // A period is rarely a whole number of lags (128 BPM at 86.13 values a second is 40.37), so
      // the teeth are read by interpolation.
      const double v = cubicSample(ac.data(), ac.size(), z * frames);
      sums[1] += v;
      if (z % 2 == 0) sums[2] += v;
      if (z % 3 == 0) sums[3] += v;
      if (z % 4 == 0) sums[4] += v;
      if (z % 8 == 0) sums[8] += v;
    }
    const double octave = std::log2(tempo / 128.0);
    // The weight is 1 at 128 BPM and about 0.92 at 96.
    const double weight = std::exp2(-0.7 * octave * octave);
    // Longer periods fit fewer teeth into the lags, which the factor frames offsets. Strength on
    // every 2nd and 4th tooth raises the score; strength on every 3rd and 8th lowers it.
    scores.push_back(static_cast<float>(weight *
                                        (frames * sums[1] + 1.4 * (frames / 2) * sums[2] + 2.5 * (frames / 4) * sums[4] -
                                         1.3 * (frames / 3) * sums[3] - 3.5 * (frames / 8) * sums[8]) /
                                        3000.0));
  }

  const std::size_t count = scores.size();
  std::vector<int> mark(count);
  std::vector<double> residue(count);
  std::vector<float> window;
  for (std::size_t i = 0; i < count; ++i) {
    // Up to 65 neighbours, fewer at the ends, give each candidate a local baseline, so a broad
    // slope in the scores does not pass for a peak.
    const std::size_t from = i >= 32 ? i - 32 : 0;
    const std::size_t to = std::min(count, i + 33);
    window.assign(scores.begin() + static_cast<std::ptrdiff_t>(from), scores.begin() + static_cast<std::ptrdiff_t>(to));
    std::sort(window.begin(), window.end());
    const double q40 = valueAtFraction(window.data(), window.size(), 0.4);
    const double q45 = valueAtFraction(window.data(), window.size(), 0.45);
    mark[i] = scores[i] < 0.6 * q40 ? 0 : 1;
    residue[i] = std::max(0.0, scores[i] - q45 / 2.0);
  }
  std::vector<double> gated(count);
  for (std::size_t i = 0; i < count; ++i) {
    int strongest = 0;
    // One marked candidate within two places is enough to keep this one, so a single dip in the
    // marks does not cut into a peak.
    for (std::size_t k = i >= 2 ? i - 2 : 0; k <= std::min(count - 1, i + 2); ++k) strongest = std::max(strongest, mark[k]);
    gated[i] = std::fabs(residue[i] * strongest);
  }

  // The highest local peak (plateaus count) among candidates 2 .. count - 3; the first on ties. A
  // flat zero list (a silent track) has no tempo peak.
  std::ptrdiff_t peak = -1;
  for (std::size_t k = 2; k + 3 <= count; ++k) {
    if (!(gated[k] > 0.0)) continue;
    // Equal values are stepped over, so a plateau is judged by what lies beyond it. Reaching an
    // end of the list counts as falling away.
    std::size_t right = k + 1;
    while (right < count && gated[right] == gated[k]) ++right;
    if (right < count && !(gated[right] < gated[k])) continue;
    std::ptrdiff_t left = static_cast<std::ptrdiff_t>(k) - 1;
    while (left >= 0 && gated[static_cast<std::size_t>(left)] == gated[k]) --left;
    if (left >= 0 && !(gated[static_cast<std::size_t>(left)] < gated[k])) continue;
    if (peak < 0 || gated[k] > gated[static_cast<std::size_t>(peak)]) peak = static_cast<std::ptrdiff_t>(k);
  }
  if (peak < 0) return 0.0;

  // Each round compares the periods one step to either side, then moves half that step toward the
  // stronger. The moves 0.5 + 0.25 + ... stay below 1, so the result stays within 1 ms of the
  // chosen candidate.
  double position = static_cast<double>(peak);
  double step = 1.0;
  const auto periodFrames = [&](double candidate) { return (candidate * 0.001 + kFastestPeriod) * frameRate; };
  for (int round = 0; round < 24; ++round) {
    const double below = periodFrames(position - step);
    const double above = periodFrames(position + step);
    // Both sides sum the same number of teeth; otherwise the side with more teeth could win by
    // count alone.
    const double teeth = std::max({0.0, combTeeth(below), combTeeth(above)});
    const auto energy = [&](double period) {
      double sum = 0.0;
      for (int z = 0; z < static_cast<int>(teeth); ++z) sum += cubicSample(ac.data(), ac.size(), z * period) / 3000.0;
      return sum * sum;
    };
    const double energyBelow = energy(below);
    const double energyAbove = energy(above);
    step *= 0.5;
    position += energyAbove > energyBelow ? step : -step;
  }
  return 60.0 / (position * 0.001 + kFastestPeriod);
}

bool refitTempo(const TempoMap& map, TempoMap& work, const WaveformData& data) {
  if (!(data.sampleRate > 0.0) || data.hopSize < 1) return false;
  const double gridTempo = map.bpm();
  const bool plausible = gridTempo >= 10.0 && gridTempo <= 1000.0;
  const auto& beats = map.beatTimes();

  double medianTempo = 0.0;
  // 65 beats give 64 intervals, two full groups of 32. Shorter lists skip these checks and leave
  // medianTempo at 0, which turns off the reconciliation below. Intervals after the last full
  // group are checked but not averaged.
  if (beats.size() >= 65) {
    std::vector<double> groupMeans;
    double sum = 0.0;
    int inGroup = 0;
    for (std::size_t i = 1; i < beats.size(); ++i) {
      const double interval = beats[i] - beats[i - 1];
      if (!(interval > 1e-5)) return false;
      sum += interval;
      if (++inGroup == 32) {
        groupMeans.push_back(sum * 0.03125);
        sum = 0.0;
        inGroup = 0;
      }
    }
    const double median = medianOf(groupMeans);
    double worst = 0.0;
    for (const double mean : groupMeans) {
      // Taking the ratio both ways treats slow and fast groups alike. A group at 0.6 s against a
      // median of 0.46875 s gives 1.28 and is refused.
      const double r = mean / median;
      worst = std::max(worst, std::max(r, 1.0 / r));
    }
    medianTempo = median < 0.0 ? 0.0 : 60.0 / median;
    if (worst > 1.23) return false;
  }
  const bool medianPlausible = medianTempo >= 10.0 && medianTempo <= 1000.0;

  const auto& track = data.tracks[1];
  std::vector<double> x(static_cast<std::size_t>(track.size()));
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = track.at(static_cast<std::int32_t>(i)).value;
  const std::vector<double> y = upsampleCubic(x, 2);

  // Each peak's parabola vertex value, shared between the two samples around the vertex.
  std::vector<double> z(y.size(), 0.0);
  for (std::size_t i = 1; i + 1 < y.size(); ++i) {
    // Strict on the left only, so a two-sample plateau counts once. A lone spike between zeros is
    // dropped.
    if (!(y[i - 1] < y[i] && y[i] >= y[i + 1] && y[i - 1] > 0.0 && y[i + 1] > 0.0)) continue;
    const double den = 4 * y[i] - 2 * y[i - 1] - 2 * y[i + 1];
    if (!(den > 0.0)) continue;
    // The vertex lies t samples from i, at most half a sample away. For 1, 4, 3, t is 0.25 and p
    // is 4.125, split into 3.09375 at i and 1.03125 at i + 1, which keeps the sub-sample position.
    const double t = (y[i + 1] - y[i - 1]) / den;
    const double a = (y[i + 1] + y[i - 1]) / 2 - y[i];
    const double p = a * t * t + (y[i + 1] - y[i - 1]) / 2 * t + y[i];
    if (t < 0.0) {
      z[i] += (1 + t) * p;
      z[i - 1] += -t * p;
    } else {
      z[i] += (1 - t) * p;
      z[i + 1] += t * p;
    }
  }
  // Two passes spread a lone value over five samples in the ratio 1 2 3 2 1, so peaks slightly off
  // the period still overlap in the autocorrelation.
  for (int pass = 0; pass < 2 && z.size() >= 2; ++pass) {
    std::vector<double> smoothed(z.size(), 0.0);
    for (std::size_t j = 1; j + 1 < z.size(); ++j) smoothed[j] = (z[j - 1] + z[j] + z[j + 1]) / 3.0;
    z = std::move(smoothed);
  }

  double tempo = estimateTempo(z, data.hopSize / 2, static_cast<int>(data.sampleRate));
  const bool inRange = tempo >= 10.0 && tempo <= 1000.0;
  if (!inRange && plausible && medianPlausible) return false;
  if (!inRange) tempo = 0.0;
  if (plausible && medianPlausible) {
    // The estimate is positive here, since one out of range has already returned, so the doubling
    // ends. For d = 128 the result lies within 73.1 .. 224.
    const double d = medianTempo;
    while (tempo > 1.75 * d) tempo *= 0.5;
    while (tempo < d / 1.75) tempo *= 2.0;
    const double u = tempo / d;
    const bool house = d >= 116.0 && d <= 140.0;
    // Each branch multiplies a known ratio back to about d: 96 against 128 gives u = 0.75 and
    // becomes 128. The first match wins, and other ratios leave the estimate alone.
    if (std::fabs(u - 0.75) < 0.01 && house) {
      tempo *= 4.0 / 3.0;
    } else if (std::fabs(u - 0.875) < 0.01 && house) {
      tempo *= 8.0 / 7.0;
    } else if (std::fabs(u - 2.0 / 3.0) < 0.01 && d >= 110.0) {
      tempo *= 1.5;
    } else if (std::fabs(u - 13.0 / 9.0) < 0.01 && d >= 85.0 && d <= 100.0) {
      tempo *= 9.0 / 13.0;
    } else if (std::fabs(u - 4.0 / 3.0) < 0.01) {
      tempo *= 0.75;
    } else if (std::fabs(u - 0.8) < 0.01) {
      tempo *= 1.25;
    }
  }

  double bpm = foldTempo(tempo, 79, 192);
  const double frameSeconds = data.hopSize / data.sampleRate;
  double period = bpm != 0.0 ? 60.0 / bpm / frameSeconds : 0.46875 / frameSeconds;
  double phase = 0.0;
  if (bpm != 0.0) {
    std::vector<double> scratch;
    double centre = 0.0;
    double span = 1.0;
    double periodStep = period * 1e-4;
    double bestPeriod = period;
    double bestPhase = 0.0;
    // Round 0 spans 0.08 % of the period either way and nearly the whole phase cycle in steps of
    // 1/65; later rounds narrow around the best pair. That pair is itself a candidate again, so no
    // round loses ground. Without any energy the period stays as it was.
    for (int round = 0; round < 6; ++round) {
      double best = 0.0;
      bestPeriod = period;
      bestPhase = centre;
      const int periods = round == 0 ? 8 : 4;
      const int phases = round < 2 ? 32 : 6;
      const double divisions = round < 2 ? 65.0 : 13.0;
      for (int k = -periods; k <= periods; ++k) {
        const double candidatePeriod = period + k * periodStep;
        for (int l = -phases; l <= phases; ++l) {
          double candidatePhase = centre + span * l / divisions;
          // Wrapped into 0 .. 1, so that position 0 is the first one at or after the track's
          // start.
          candidatePhase -= std::floor(candidatePhase);
          const double energy = gridEnergy(x, candidatePeriod, candidatePhase, 12, scratch);
          if (energy > best) {
            best = energy;
            bestPeriod = candidatePeriod;
            bestPhase = candidatePhase;
          }
        }
      }
      span *= 0.5;
      periodStep *= 0.5;
      if (round >= 4) {
        span *= 0.25;
        periodStep *= 0.25;
      }
      centre = bestPhase;
      period = bestPeriod;
    }
    // The downbeat may sit on any quarter of the period found.
    double best = 0.0;
    // The phase already found goes first and only a stronger one replaces it, so ties keep it.
    for (int k = 0; k < 4; ++k) {
      double candidatePhase = bestPhase + k / 4.0;
      candidatePhase -= std::floor(candidatePhase);
      const double energy = gridEnergy(x, bestPeriod, candidatePhase, 12, scratch);
      if (energy > best) {
        best = energy;
        phase = candidatePhase;
      }
    }
    bpm = 60.0 / (bestPeriod * frameSeconds);
    period = bestPeriod;
  }

  period *= frameSeconds;
  double start = phase * period;
  // Moves a phase measured on the track later by 1.55 frames, 36 ms at hop 1024 and 44100 Hz. The
  // fallback grid has no measured phase and gets no shift.
  if (bpm != 0.0) start += 1.55 * data.hopSize / data.sampleRate;
  const double first = beats.empty() ? 0.0 : beats.front();
  // Whole periods bring the start near the old first beat, at most 0.625 of a period before it or
  // 0.375 after. A distance of 1.7 periods moves it by 2, one of 1.6 by 1.
  start += std::floor((first - start) / period + 0.375) * period;
  while (start < -1e-4) start += period;

  double duration = map.duration();
  if (!(duration > 0.0) && data.durationSeconds() > 0.0) duration = data.durationSeconds();
  // The loop below adds half a period to end, so without beats the limit is the duration itself;
  // with beats the grid may run half a period past the old last one.
  double end = beats.empty() ? duration - period / 2 : beats.back();
  if (!beats.empty() && !(duration > 0.0)) duration = end = beats.back();

  std::vector<double> times;
  for (std::size_t j = 0;; ++j) {
    // Computed from start each time, so rounding does not build up. The first two beats are laid
    // whatever the limits, even with no duration.
    const double t = start + static_cast<double>(j) * period;
    if (j > 1 && ((duration > 0.0 && t > duration + 1e-4) || !(t <= end + period / 2))) break;
    times.push_back(t);
  }
  work = TempoMap(std::move(times), bpm, duration);
  return true;
}

}  // namespace Vesk::flow
