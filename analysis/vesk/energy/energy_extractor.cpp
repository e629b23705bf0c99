/*
 * Turns interleaved audio into per-window level series, then into one tempo and a row of segments.
 * process() buffers frames and hands each full window to analyzeWindow(), which appends to the RMS
 * series and has bandNovelty() append to the band series. finish() passes the collected series to
 * segmentTrack(), which rescales them in place, finds the tempo from the autocorrelation of the
 * onsets and fills analyses_, from which results_ is built in the same order. The series share one
 * window index, so a window must add exactly one entry to each of them.
 */
#include "analysis/vesk/energy/energy_extractor.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "analysis/dsp/vector_kernels.h"
#include "analysis/vesk/a_weighting.h"
#include "analysis/vesk/energy/complex_fft.h"
#include "analysis/vesk/energy/running_quantile.h"
#include "analysis/vesk/interpolation.h"

namespace Vesk {

const std::array<EnergyExtractor::Band, EnergyExtractor::kBandCount> EnergyExtractor::kBands = {{
    {0, 75}, {75, 125}, {125, 180}, {180, 250}, {250, 375}, {375, 500}, {500, 800},
    {800, 1200}, {1200, 1800}, {1800, 2500}, {2500, 3700}, {3700, 5000}, {5000, 7000}, {7000, 13000},
}};

namespace {

constexpr int kN = EnergyExtractor::kWindowSize;
constexpr int kBins = EnergyExtractor::kSpectrumSize;
// Input frames are taken in slices of this many, so that a whole track given in one block never
// sits in the sample buffer at once.
constexpr int kSliceFrames = 16384;
constexpr std::int32_t kTrimPosition = 16385;
constexpr int kBlockWindows = 1396736 / EnergyExtractor::kHop;  // 2048 windows per autocorrelation block
constexpr int kLags = 1024;
constexpr int kCandidates = 534;

// The not-a-number test comes first because std::clamp returns such a value unchanged; infinities
// do end up at the limits.
float safeSample(float v) {
  if (std::isnan(v)) return 0.0f;
  return std::clamp(v, -2147483648.0f, 2147483648.0f);
}

double hannWeight(int k, int span) { return 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * k / span); }

}  // namespace

EnergyExtractor::EnergyExtractor(int sampleRate)
    : sampleRate_(sampleRate),
      weighting_(kBins),
      window_(kN),
      fft_(std::make_unique<ComplexFft>(kN)),
      magnitude_(kBins),
      floor_(kBins),
      spectrum_(kN) {
  for (int k = 0; k < kBins; ++k) {
    // sampleRate_ is a double, so the bin frequency k * sampleRate_ / kN is not cut to an integer.
    // The factor sqrt(0.5) cancels the doubled power that analyzeWindow() gets from adding two
    // mirrored bins.
    weighting_[k] = static_cast<float>(aWeighting(k * sampleRate_ / kN) * std::sqrt(0.5));
  }
  window_[0] = 0.0f;
  for (int i = 1; i < kN; ++i) window_[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / kN));
  samples_.reserve(32768);
  hopRms_.reserve(65536);
  spectralRms_.reserve(65536);
  for (auto& history : floorHistory_) history.assign(kBins, 0.0f);
}

EnergyExtractor::~EnergyExtractor() = default;

void EnergyExtractor::process(const float* samples, int channels, int frames) {
  // Without a sample rate there are no bands to measure: nothing is analysed.
  if (frames <= 0 || channels <= 0 || samples == nullptr || !(sampleRate_ > 0.0)) return;
  for (int start = 0; start < frames; start += kSliceFrames) {
    const int count = std::min(kSliceFrames, frames - start);
    for (int f = start; f < start + count; ++f) {
      const float* frame = samples + static_cast<std::size_t>(f) * channels;
      const float left = safeSample(frame[0]);
      samples_.push_back({left, channels == 1 ? left : safeSample(frame[1])});
    }
    // Windows overlap, since each step moves on by kHop but reads kN frames. Frames short of a
    // full window stay buffered for the next call, so block sizes do not change the result.
    while (static_cast<std::int64_t>(samples_.size()) - readPosition_ >= kN) {
      analyzeWindow(samples_.data() + readPosition_);
      readPosition_ += kHop;
    }
    if (readPosition_ >= kTrimPosition) {
      // Dropping a multiple of 16 leaves a read position of 0 to 15. From 0, the position first
      // passes the limit at 25 * 682 = 17050: 17040 frames go and it becomes 10.
      const std::int32_t drop = readPosition_ & ~15;
      samples_.erase(samples_.begin(), samples_.begin() + drop);
      readPosition_ -= drop;
    }
  }
}

void EnergyExtractor::analyzeWindow(const StereoPair* window) {
  if (!binRangesSet_) {
    for (int b = 0; b < kBandCount; ++b) {
      // The range is half open and rounded outwards, so adjacent bands can share a bin: at 44100
      // Hz, 0 to 75 Hz gives [0, 4) and 75 to 125 Hz gives [3, 6). A band wholly above half the
      // sample rate gets the empty range {0, 0}.
      const auto first = static_cast<std::int32_t>(std::max(0.0, std::floor(kN * kBands[b].low / sampleRate_)));
      const auto end = static_cast<std::int32_t>(std::min<double>(kBins, std::ceil(kN * kBands[b].high / sampleRate_)));
      binRanges_[b] = first < end ? BinRange{first, end} : BinRange{0, 0};
    }
    binRangesSet_ = true;
  }

  double energy = 0.0;
  // Only the first kHop frames are summed: the next window starts right after them, so no frame is
  // counted twice.
  for (int i = 0; i < kHop; ++i) {
    energy += static_cast<double>(window[i].left) * window[i].left + static_cast<double>(window[i].right) * window[i].right;
  }
  hopRms_.push_back(static_cast<float>(std::sqrt(energy / (2.0 * kHop))));

  // Both channels in one complex transform: left as the real part, right as the imaginary part.
  for (int i = 0; i < kN; ++i) spectrum_[i] = {window_[i] * window[i].left, window_[i] * window[i].right};
  fft_->forward(spectrum_.data());
  double squares = 0.0;
  for (int k = 0; k < kBins; ++k) {
    // With Z = L + jR for real inputs, |Z[k]|^2 + |Z[N - k]|^2 = 2(|L[k]|^2 + |R[k]|^2), so the
    // sum holds both channels without separating them. The modulo pairs bin 0 with itself instead
    // of reading past the end.
    const float power = std::norm(spectrum_[k]) + std::norm(spectrum_[(kN - k) % kN]);
    magnitude_[k] = weighting_[k] * std::sqrt(power);
    squares += static_cast<double>(magnitude_[k]) * magnitude_[k];
  }
  spectralRms_.push_back(static_cast<float>(std::sqrt(squares / kBins)));
  bandNovelty();
}

void EnergyExtractor::bandNovelty() {
  // The floor under the spectrum: a low quantile of the 19 bins around each bin.
  runningQuantile(magnitude_.data(), kBins, 20, 0.3, floor_.data());
  const std::vector<float>& h1 = floorHistory_[0];
  const std::vector<float>& h2 = floorHistory_[1];
  const std::vector<float>& h3 = floorHistory_[2];
  for (int b = 0; b < kBandCount; ++b) {
    const BinRange range = binRanges_[b];
    if (range.first >= range.end) {
      // An empty band still gets its zeros, which keeps its series as long as the others.
      noveltyLevel_[b].push_back(0.0f);
      steadyLevel_[b].push_back(0.0f);
      continue;
    }
    double sum = 0.0;
    double novel = 0.0;
    for (int k = range.first; k < range.end; ++k) {
      sum += magnitude_[k];
      // A rise counts only if this window and the one before both stand above the two earlier
      // ones. Floors of 1, 1, 4, 5 from oldest to newest give min(5, 4) - 1 = 3, while a lone
      // spike 1, 1, 4, 1 gives 0.
      novel += std::max(0.0f, std::min(floor_[k], h1[k]) - std::max({h2[k], h3[k], 0.0f}));
    }
    const double weight = 1.0 / std::sqrt((kBands[b].low + kBands[b].high) / 2.0 / 16000.0);
    noveltyLevel_[b].push_back(static_cast<float>(0.5 * weight * novel));
    steadyLevel_[b].push_back(static_cast<float>(0.5 * weight * (sum - novel)));
  }
  // The oldest history becomes the newest: it takes this window's floor.
  std::swap(floorHistory_[2], floorHistory_[1]);
  std::swap(floorHistory_[1], floorHistory_[0]);
  // The buffer that floor_ receives holds the oldest floor, which the next window overwrites, so
  // nothing is copied or allocated.
  floorHistory_[0].swap(floor_);
}

void EnergyExtractor::finish() {
  if (finished_) return;
  // A second run would add the results again, so the flag is set before any work.
  finished_ = true;
  if (analyses_.empty()) segmentTrack();
  results_.reserve(analyses_.size());
  for (const SegmentAnalysis& analysis : analyses_) results_.push_back({analysis.tempo, segmentFeatures(analysis)});
}

void EnergyExtractor::segmentTrack() {
  const int W = windowCount();
  if (W == 0) return;
  const double r = sampleRate_ / kHop;

  // Normalise by the loud end of the spectral level.
  std::vector<float> sorted = spectralRms_;
  std::sort(sorted.begin(), sorted.end());
  // The lower bound of 1e-4 avoids a division by zero on silence and limits the scale to 10000.
  const auto scale = static_cast<float>(1.0 / std::max(valueAtFraction(sorted.data(), sorted.size(), 0.95), 1e-4));
  for (int b = 0; b < kBandCount; ++b) {
    for (float& v : steadyLevel_[b]) v *= scale;
    for (float& v : noveltyLevel_[b]) v *= scale;
  }

  std::vector<std::vector<float>> onset(kBandCount, std::vector<float>(W));
  std::vector<std::vector<float>> onsetPositive(kBandCount, std::vector<float>(W));
  std::vector<float> smoothed(W);
  for (int b = 0; b < kBandCount; ++b) {
    std::vector<float>& steady = steadyLevel_[b];
    if (binRanges_[b].first < binRanges_[b].end) {
      // The quantile needs a separate output, because later neighbourhoods still read the
      // unsmoothed values; the swap then puts the result in place.
      runningQuantile(steady.data(), W, 14, 0.4, smoothed.data());
      steady.swap(smoothed);
    }
    const std::vector<float>& novelty = noveltyLevel_[b];
    for (int w = 0; w < W; ++w) {
      // The first and last windows have one neighbour only: they keep their own value.
      const float nov = w >= 1 && w + 1 < W ? 0.25f * novelty[w - 1] + 0.5f * novelty[w] + 0.25f * novelty[w + 1] : novelty[w];
      onsetPositive[b][w] = std::max(0.0f, nov);
      // This curve, less a fifth of the steady level, drives the tempo and phase searches;
      // onsetPositive, without that deduction, feeds the segment curves.
      onset[b][w] = std::max(0.0f, nov - 0.2f * steady[w]);
    }
  }

  // The autocorrelation of the block of windows with the most onset energy.
  auto lagProducts = [&](int o, std::vector<std::vector<float>>& out) {
    for (int b = 0; b < kBandCount; ++b) {
      for (int l = 0; l < kLags; ++l) {
        // The count shrinks with the lag so that o + l + c never passes W; lags with no overlap
        // give 0.
        const int c = std::min({W - o, kBlockWindows, W - l - o});
        out[b][l] = c > 0 ? tessaro::inference::dsp::dotProduct(onset[b].data() + o + l, onset[b].data() + o, c) : 0.0f;
      }
    }
  };
  std::vector<std::vector<float>> products(kBandCount, std::vector<float>(kLags));
  std::vector<std::vector<float>> best(kBandCount, std::vector<float>(kLags));
  int chosen = 0;
  double bestEnergy = -1.0;
  for (int o = 0; o < W; o += kBlockWindows) {
    lagProducts(o, products);
    double energy = 0.0;
    for (int b = 0; b < kBandCount; ++b) {
      for (int l = 0; l < kLags; ++l) {
        const double v = 50.0 * std::sqrt(std::max(0.0f, products[b][l])) / kBlockWindows;
        energy += v * v;
      }
    }
    // Starting from -1 lets a silent first block be chosen, and the strict comparison keeps the
    // earliest of equal blocks.
    if (energy > bestEnergy) {
      bestEnergy = energy;
      chosen = o;
      best.swap(products);
    }
  }
  const int span = std::min(W - chosen, kBlockWindows);
  std::vector<std::vector<float>> ac(kBandCount, std::vector<float>(kLags));
  for (int b = 0; b < kBandCount; ++b) {
    for (int l = 0; l < kLags; ++l) ac[b][l] = static_cast<float>(50.0 * std::sqrt(std::max(0.0f, best[b][l]) / span));
  }

  // Score each tempo candidate by the autocorrelation at multiples of its beat period.
  std::vector<std::vector<float>> score(kBandCount, std::vector<float>(kCandidates));
  for (int i = 0; i < kCandidates; ++i) {
    // Candidates are spaced evenly in period, not in tempo: 1 ms apart from 193 BPM at index 0 to
    // about 71.1 BPM at index 533. P is the same period in windows, about 30.3 for 128 BPM at
    // 44100 Hz.
    const double period = 60.0 / 193.0 + 0.001 * i;
    const double bpm = 60.0 / period;
    const double P = period * r;
    // The prior is 1 at 128 BPM and falls evenly per octave on both sides, to about 0.62 at 64
    // BPM.
    const double prior = std::pow(2.0, -0.7 * std::pow(std::log2(bpm / 128.0), 2.0));
    for (int b = 0; b < kBandCount; ++b) {
      double s1 = 0, s2 = 0, s3 = 0, s4 = 0, s8 = 0;
      for (int z = 0; z * P < kLags; ++z) {
        const double v = cubicSample(ac[b].data(), kLags, z * P);
        s1 += v;
        if (z % 2 == 0) s2 += v;
        if (z % 3 == 0) s3 += v;
        if (z % 4 == 0) s4 += v;
        if (z % 8 == 0) s8 += v;
      }
      // The factor P offsets the smaller number of multiples that fit below kLags when the period
      // is longer. Strength at every second and fourth beat raises the score; strength at every
      // third and eighth lowers it.
      score[b][i] = static_cast<float>(
          prior * (P * s1 + 1.4 * (P / 2) * s2 + 2.5 * (P / 4) * s4 - 1.3 * (P / 3) * s3 - 3.5 * (P / 8) * s8) / 3000.0);
    }
  }

  // Keep only what stands out of its neighbourhood of candidates, then combine the bands.
  std::vector<double> combined(kCandidates, 0.0);
  std::vector<float> around;
  std::vector<int> mark(kCandidates);
  std::vector<double> residue(kCandidates);
  for (int b = 0; b < kBandCount; ++b) {
    for (int i = 0; i < kCandidates; ++i) {
      around.assign(score[b].begin() + std::max(0, i - 32), score[b].begin() + std::min(kCandidates, i + 33));
      std::sort(around.begin(), around.end());
      const double q45 = valueAtFraction(around.data(), around.size(), 0.45);
      const double q40 = valueAtFraction(around.data(), around.size(), 0.4);
      mark[i] = score[b][i] < 1.2 * q40 ? 0 : 1;
      residue[i] = std::max(0.0, score[b][i] - q45);
    }
    for (int i = 0; i < kCandidates; ++i) {
      int reach = 0;
      // A candidate passes if it or one within two places is marked, so the flanks of a peak are
      // kept along with its top.
      for (int j = std::max(0, i - 2); j <= std::min(kCandidates - 1, i + 2); ++j) reach = std::max(reach, mark[j]);
      const auto gated = static_cast<float>(residue[i] * reach);
      combined[i] += static_cast<double>(gated) * gated;
    }
  }
  std::vector<float> G(kCandidates);
  for (int i = 0; i < kCandidates; ++i) G[i] = static_cast<float>(std::sqrt(combined[i]));

  const int peak = tempoPeak(G);

  double tempo = 128.0;
  if (peak >= 0) {
    // How many multiples of a period fit in the autocorrelation.
    auto multiples = [](double P) { return P > 0.0 ? static_cast<long>(std::floor(1021.0 / P)) - 1 : 0L; };
    double pos = peak;
    double step = 1.0;
    for (int round = 0; round < 24; ++round) {
      const double pLow = ((pos - step) * 0.001 + 60.0 / 193.0) * r;
      const double pHigh = ((pos + step) * 0.001 + 60.0 / 193.0) * r;
      // Both sides sum the same number of multiples, so neither wins just by having more terms.
      const long count = std::max({0L, multiples(pLow), multiples(pHigh)});
      double energyLow = 0.0;
      double energyHigh = 0.0;
      for (int b = 0; b < kBandCount; ++b) {
        double sumLow = 0.0;
        double sumHigh = 0.0;
        for (long z = 0; z < count; ++z) {
          sumLow += cubicSample(ac[b].data(), kLags, z * pLow) / 3000.0;
          sumHigh += cubicSample(ac[b].data(), kLags, z * pHigh) / 3000.0;
        }
        energyLow += sumLow * sumLow;
        energyHigh += sumHigh * sumHigh;
      }
      // Halving before the move gives shifts of 0.5, 0.25 and so on, so the position stays within
      // one candidate, or 1 ms, of the peak.
      step *= 0.5;
      pos += std::sqrt(energyLow) < std::sqrt(energyHigh) ? step : -step;
    }
    tempo = 60.0 / (pos * 0.001 + 60.0 / 193.0);
  }

  // Segments of 32 beats from time 0.
  const double beat = 60.0 / tempo;
  const double g = r * beat * 32.0;
  // A remainder becomes a segment of its own from about 0.7 of a full length: W / g = 3.6 gives 3
  // segments, 3.8 gives 4. A shorter track still gets one.
  const int segments = std::max(1, static_cast<int>(std::floor(W / g + 0.3)));
  const double quarter = r * beat * 0.25;
  double hann[kCurveLength];
  for (int k = 0; k < kCurveLength; ++k) hann[k] = hannWeight(k, kCurveLength - 1);
  analyses_.reserve(segments);
  for (int s = 0; s < segments; ++s) {
    const int u = static_cast<int>(std::floor(s * g));
    // The last segment may reach past the analysed windows, so its count is cut to those that
    // exist.
    const int n = std::min(W - u, static_cast<int>(std::ceil(g)));
    SegmentAnalysis analysis;
    analysis.tempo = tempo;
    double squares = 0.0;
    for (int w = u; w < u + n; ++w) squares += static_cast<double>(hopRms_[w]) * hopRms_[w];
    analysis.rms = n > 0 ? std::sqrt(squares / n) : 0.0;
    analysis.bandEnergy.resize(kBandCount);
    analysis.onsetCurve.assign(kBandCount, std::vector<double>(kCurveLength));
    analysis.steadyCurve.assign(kBandCount, std::vector<double>(kCurveLength));
    double centre = 0.5;
    for (int b = 0; b < kBandCount; ++b) {
      const std::vector<float>& steady = steadyLevel_[b];
      double sum = 0.0;
      for (int k = 0; k < n; ++k) {
        const double v = std::max(0.0f, steady[u + k]);
        sum += v * v;
      }
      analysis.bandEnergy[b] = 50.0 * std::sqrt(sum / g);

      // The phase whose quarter-beat grid, weighed by a Hann window over the segment, meets the
      // most onset.
      double phase = centre;
      double bestFit = -1.0;
      for (int j = 0; j <= 256; ++j) {
        // Phases are in quarter beats, tried in 256 steps across one whole quarter. Each band
        // searches around the phase found for the band before it, so the bands' grids stay close
        // to one another.
        const double candidate = centre - 0.5 + j / 256.0;
        double fit = 0.0;
        for (int k = 0; k < kCurveLength; ++k) fit += hann[k] * cubicSample(onset[b].data(), W, (candidate + k) * quarter + u);
        if (fit > bestFit) {
          bestFit = fit;
          phase = candidate;
        }
      }
      centre = phase;

      const double eighth = quarter / 2.0;
      const double x0 = u + phase * quarter;
      const float* positive = onsetPositive[b].data();
      const float* level = steady.data();
      for (int k = 0; k < kCurveLength; ++k) {
        const double x = x0 + k * eighth;
        auto C = [&](double at) { return cubicSample(positive, W, at); };
        auto Y = [&](double at) { return cubicSample(level, W, at); };
        // Adding the windows on either side catches an onset that lies one window off the grid.
        // The steady curve below is a weighted mean instead, its weights 1, 1, 1, 0.5 and 0.5
        // adding up to 4.
        analysis.onsetCurve[b][k] = std::max(0.0, C(x - 1) + C(x) + C(x + 1));
        analysis.steadyCurve[b][k] =
            std::max(0.0, 0.25 * (Y(x - 1) + Y(x) + Y(x + 1) + 0.5 * Y(x - 2) + 0.5 * Y(x + 2)));
      }
    }
    analyses_.push_back(std::move(analysis));
  }
}

int EnergyExtractor::tempoPeak(const std::vector<float>& G) {
  const int n = static_cast<int>(G.size());
  int peak = -1;
  float peakValue = 0.0f;
  // The strict test against peakValue makes the first of equal heights win and leaves -1 for a
  // curve that is zero throughout, on which segmentTrack() keeps 128 BPM. For 0, 0, 1, 3, 3, 2 the
  // result is 3. A plateau that touches an end of the curve counts as falling there.
  for (int i = 2; i <= std::min(531, n - 1); ++i) {
    // A plateau counts once it falls on both sides; its first candidate stands for it.
    int right = i + 1;
    while (right < n && G[right] == G[i]) ++right;
    int left = i - 1;
    while (left >= 0 && G[left] == G[i]) --left;
    const bool fallsRight = right == n || G[right] < G[i];
    const bool fallsLeft = left < 0 || G[left] < G[i];
    if (fallsRight && fallsLeft && G[i] > peakValue) {
      peak = i;
      peakValue = G[i];
    }
  }
  return peak;
}

}  // namespace Vesk
