/*
 * Turns frame-wise model activations into labelled phrases. Peak picking compares each frame with
 * a moving maximum and two moving means; the frames it returns are then thinned to a minimum
 * length, and each span between cuts gets the label with the highest mean score. Frame decimation
 * is a separate helper that halves the frame rate.
 */
#include "analysis/phrases/phrase_segments.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tessaro::inference::phrases {
namespace {

// Reflects an index at both ends without repeating the edge value. For n = 4 the period is 6, so
// -1 becomes 1 and 4 becomes 2. A single value is handled apart because its period would be 0.
int mirrored(int j, int n) {
  if (n == 1) return 0;
  const int period = 2 * n - 2;
  int r = std::abs(j) % period;
  if (r >= n) r = period - r;
  return r;
}

// An odd width centres the window on its frame: 8 fps over 1.5 seconds gives 12, raised to 13.
int oddWindow(float fps, float seconds) {
  int w = std::max(1, static_cast<int>(fps * seconds));
  if (w % 2 == 0) ++w;
  return w;
}

}  // namespace

const std::vector<std::string>& phraseLabels() {
  static const std::vector<std::string> labels = {"bridge", "chorus", "inst", "intro", "outro", "silence", "solo", "verse"};
  return labels;
}

std::vector<float> movingMax(const float* values, int n, int w) {
  std::vector<float> out(static_cast<std::size_t>(std::max(n, 0)));
  for (int i = 0; i < n; ++i) {
    float best = values[i];
    for (int o = -(w / 2); o <= w / 2; ++o) best = std::max(best, values[mirrored(i + o, n)]);
    out[static_cast<std::size_t>(i)] = best;
  }
  return out;
}

std::vector<float> movingMean(const float* values, int n, int w) {
  std::vector<float> out(static_cast<std::size_t>(std::max(n, 0)));
  for (int i = 0; i < n; ++i) {
    float sum = 0.0f;
    for (int o = -(w / 2); o <= w / 2; ++o) sum += values[mirrored(i + o, n)];
    // The loop sums 2 * (w / 2) + 1 values, which equals w only when w is odd.
    out[static_cast<std::size_t>(i)] = sum / static_cast<float>(w);
  }
  return out;
}

std::vector<int> pickBoundaries(const float* activation, int n, float outputFps, float peakWindowSeconds,
                                float longMeanSeconds, float shortMeanSeconds, float peakThreshold) {
  std::vector<int> boundaries;
  if (n <= 0) return boundaries;
  const std::vector<float> mx = movingMax(activation, n, oddWindow(outputFps, peakWindowSeconds));
  const std::vector<float> longMean = movingMean(activation, n, oddWindow(outputFps, longMeanSeconds));
  const std::vector<float> shortMean = movingMean(activation, n, oddWindow(outputFps, shortMeanSeconds));
  for (int i = 0; i < n; ++i) {
    const float a = activation[i];
    const auto at = static_cast<std::size_t>(i);
    // Exact comparison works because the maximum is a copy of one of the values. On a flat peak,
    // every frame that passes the thresholds is returned.
    if (a == mx[at] && a >= longMean[at] && a >= shortMean[at] && a >= peakThreshold) boundaries.push_back(i);
  }
  return boundaries;
}

std::vector<PhraseSegment> labelSegments(std::vector<int> boundaries, const float* scores, int n, int k,
                                         const std::vector<std::string>& labels, int minFrames) {
  std::sort(boundaries.begin(), boundaries.end());
  std::vector<int> cuts = {0};
  for (int b : boundaries) {
    // With n = 100 and minFrames = 10, boundaries 5, 30, 35 and 95 leave 30 and 95, as 5 and 35
    // are too close to the cut before them.
    if (b > 0 && b < n && b - cuts.back() >= minFrames) cuts.push_back(b);
  }
  // A short tail joins the segment before it: in that example 95 is dropped, giving 0-30 and
  // 30-100. The size test protects the leading 0.
  if (cuts.size() > 1 && n - cuts.back() < minFrames) cuts.pop_back();
  cuts.push_back(n);
  std::vector<PhraseSegment> segments;
  for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
    const int s = cuts[c], e = cuts[c + 1];
    if (e <= s) continue;
    std::vector<float> mean(static_cast<std::size_t>(k), 0.0f);
    const float scale = 1.0f / static_cast<float>(e - s);
    for (int f = s; f < e; ++f) {
      // Scores are stored frame by frame, k values each.
      for (int j = 0; j < k; ++j) mean[static_cast<std::size_t>(j)] += scores[static_cast<std::size_t>(f) * static_cast<std::size_t>(k) + static_cast<std::size_t>(j)];
    }
    for (float& m : mean) m *= scale;
    int best = 0;
    for (int j = 1; j < k; ++j) {
      // A tie keeps the lower label index.
      if (mean[static_cast<std::size_t>(j)] > mean[static_cast<std::size_t>(best)]) best = j;
    }
    segments.push_back({s, e, best < static_cast<int>(labels.size()) ? labels[static_cast<std::size_t>(best)] : ""});
  }
  return segments;
}

FrameMatrix decimateFrames(const FrameMatrix& in) {
  // With an odd count the last frame is dropped: 5 columns give 2, taken from 0 and 2.
  FrameMatrix out(in.rows, in.cols / 2);
  for (int i = 0; i < out.cols; ++i) std::copy(in.column(2 * i), in.column(2 * i) + in.rows, out.column(i));
  return out;
}

}  // namespace tessaro::inference::phrases
