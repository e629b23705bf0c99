/*
 * Turns spectral peaks into one detuning value per frame. addFrame appends a row of bins_ values
 * to the shared histograms_, and computeTrack later walks over all rows in overlapping windows 16
 * frames apart. For each window gridSearch tries parabolas and fitScore rates them against the
 * rows. The best curve is shifted by whole semitones to join the one before it and blended into
 * track_. Frames added after computeTrack enter the track at its next call.
 */
#include "analysis/vesk/key/tuning_tracker.h"

#include <algorithm>
#include <cmath>

#include "analysis/vesk/a_weighting.h"
#include "analysis/vesk/hann_window.h"

TuningTracker::TuningTracker(int binsPerSemitone) : bins_(binsPerSemitone) {}

void TuningTracker::addFrame(const std::vector<SpectralPeak>& peaks, float binWidthHz) {
  histograms_.resize(histograms_.size() + bins_, 0.0f);
  // Taken after the resize, which may move the storage.
  float* h = histograms_.data() + frames_ * bins_;
  ++frames_;
  for (const SpectralPeak& peak : peaks) {
    const double hz = static_cast<double>(peak.position) * binWidthHz;
    // The negated comparison also rejects NaN, and log2 below needs a positive frequency.
    if (!(hz > 0.0) || !std::isfinite(hz) || !std::isfinite(peak.magnitude)) continue;
    const double weight = aWeighting(hz) * peak.magnitude / std::pow(hz, 0.25);
    const float semitones = 12.0f * std::log2(static_cast<float>(hz) / 440.0f);
    // Octave and note drop out: 220 Hz raised by 0.3 gives -11.7 semitones, floor -12, fraction
    // 0.3.
    const float fraction = semitones - std::floor(semitones);
    for (int j = 0; j < bins_; ++j) {
      double l = static_cast<double>(j) / bins_ - fraction;
      // Wraps the distance into -0.5 to 0.5: bin 0 against fraction 0.9 gives -0.9, which becomes
      // 0.1.
      l -= std::floor(l + 0.5);
      const double v = hann(l / 0.8 + 0.5) * weight;
      h[j] += static_cast<float>(v * v);
    }
  }
}

double TuningTracker::fitScore(double x, double y, double z, long a, long b, const double* weights) const {
  const auto frames = static_cast<long>(frames_);
  const long mask = bins_ - 1;
  double score = 0.0;
  // Frames outside the recording are left out, so windows at either end score on fewer frames.
  for (long k = std::max(0L, a - b); k <= std::min(frames - 1, a + b); ++k) {
    const double t = static_cast<double>(k - a) / b;
    const double L = bins_ * (x * t * t + y * t + z);
    const double whole = std::floor(L);
    const auto i = static_cast<long>(whole);
    const double part = L - whole;
    const float* h = histogram(static_cast<std::size_t>(k));
    // Reads between two bins, and the mask wraps negative indices too. With 16 bins a curve value
    // of -0.2 gives L = -3.2, so i = -4 and part = 0.8: bin 12 counts 0.2 and bin 13 counts 0.8.
    const double J = (1.0 - part) * h[i & mask] + part * h[(i + 1) & mask];
    score += weights[k - a + b] * J;
  }
  return score;
}

TuningTracker::Curve TuningTracker::gridSearch(Curve centre, Curve range, const int counts[3], long a, long b,
                                              const double* weights) const {
  auto stepOf = [](double r, int count) {
    const double step = count == 0 ? r : r / count;
    return step > 0.0 ? step : 1.0;
  };
  const double sx = stepOf(range.x, counts[0]);
  const double sy = stepOf(range.y, counts[1]);
  const double sz = stepOf(range.z, counts[2]);
  Curve best = centre;
  double bestScore = -1e9;
  for (int i = -counts[0]; i <= counts[0]; ++i) {
    for (int j = -counts[1]; j <= counts[1]; ++j) {
      for (int l = -counts[2]; l <= counts[2]; ++l) {
        const Curve candidate{centre.x + i * sx, centre.y + j * sy, centre.z + l * sz};
        const double score = fitScore(candidate.x, candidate.y, candidate.z, a, b, weights);
        // On equal scores the earlier candidate stays.
        if (score > bestScore) {
          bestScore = score;
          best = candidate;
        }
      }
    }
  }
  return best;
}

void TuningTracker::computeTrack() {
  const auto frames = static_cast<long>(frames_);
  track_.assign(frames_, 0.0);
  constexpr long kHalfWidth = 16;
  // The fit weighs the frames of a window by a Hann window a little wider than the window.
  double weights[2 * kHalfWidth + 1];
  for (long j = -kHalfWidth; j <= kHalfWidth; ++j) weights[j + kHalfWidth] = hann(static_cast<double>(j) * 0.5 / (kHalfWidth + 1) + 0.5);
  Curve previous;
  for (long a = 0; a < frames; a += kHalfWidth) {
    // First only constant curves, 17 offsets from -0.5 to 0.5; the eight rounds after it try 125
    // curves each around the last best, with steps shrinking by 0.7.
    const int coarse[3] = {0, 0, 8};
    Curve fit = gridSearch({}, {0.0, 0.0, 0.5}, coarse, a, kHalfWidth, weights);
    const int fine[3] = {2, 2, 2};
    double shrink = 1.0;
    for (int round = 0; round < 8; ++round) {
      fit = gridSearch(fit, {0.05 * shrink, 0.4 * shrink, 0.2 * shrink}, fine, a, kHalfWidth, weights);
      shrink *= 0.7;
    }
    // Unwrap: shift by whole semitones so that this window starts where the previous one ended.
    const double previousEnd = previous.x * 0.25 + previous.y * 0.5 + previous.z;
    // t = 0.5 in the previous window and t = -0.5 in this one are the same frame, a - 8. An end of
    // 0.55 against a start of -0.43 gives floor(1.48) = 1, so the curve moves up to 0.57.
    const double start = fit.x * 0.25 - fit.y * 0.5 + fit.z;
    const double offset = std::floor(previousEnd - start + 0.5);
    for (long j = -kHalfWidth; j <= kHalfWidth; ++j) {
      if (a + j < 0 || a + j >= frames) continue;
      const double t = static_cast<double>(j) / kHalfWidth;
      const double v = fit.x * t * t + fit.y * t + fit.z + offset;
      // The share rises up to j = 0 and is full from there on, so the window fades in over the
      // second half of the one before and replaces what lies after.
      const double blend = std::min(1.0, hann(std::min(static_cast<double>(j + 17) / 34.0, 0.5)));
      double& value = track_[a + j];
      value += blend * (v - value);
    }
    previous = {fit.x, fit.y, fit.z + offset};
  }
}
