/*
 * Turns a per-frame curve into its reported forms: smoothed values, time segments and a compact
 * text. The functions share no state; the module smooths first, then feeds that one result to both
 * the segments and the bytes, and encodes the bytes last.
 */
#include "analysis/vocals/vocal_curve.h"

#include <algorithm>
#include <cmath>

namespace tessaro::inference::vocals {

std::vector<float> runningMedian(const std::vector<float>& values, int window) {
  if (values.empty() || window < 2) return values;
  const long n = static_cast<long>(values.size());
  const long h = window / 2;
  // NaN has to go before sorting, since it has no place in the order that sort and the binary
  // searches rely on.
  auto x = [&](long i) {
    const float v = values[static_cast<std::size_t>(std::clamp(i, 0L, n - 1))];
    return std::isfinite(v) ? v : 0.0f;
  };
  std::vector<float> sorted;
  sorted.reserve(static_cast<std::size_t>(window));
  // The first window may start before index 0. For {1, 5, 2, 8, 3} and window 3 it holds 1, 1, 5,
  // so the first output is 1.
  for (long i = 0; i < window; ++i) sorted.push_back(x(i - h));
  std::sort(sorted.begin(), sorted.end());
  std::vector<float> out(values.size());
  for (long j = 0; j < n; ++j) {
    out[static_cast<std::size_t>(j)] = sorted[static_cast<std::size_t>(h)];
    if (j + 1 == n) break;
    const float leaving = x(j - h), entering = x(j - h + window);
    if (leaving == entering) continue;
    // sorted stays ordered and, after the insert, back at window entries. leaving is certain to be
    // found, because x gives the same value for an index as when it entered.
    sorted.erase(std::lower_bound(sorted.begin(), sorted.end(), leaving));
    sorted.insert(std::upper_bound(sorted.begin(), sorted.end(), entering), entering);
  }
  return out;
}

std::vector<Segment> thresholdSegments(const std::vector<float>& values, float threshold, double framesPerSecond,
                                       double duration) {
  std::vector<Segment> segments;
  bool active = false;
  std::size_t begin = 0;
  // The extra pass at i == size counts as below the threshold and so closes a run that reaches the
  // end.
  for (std::size_t i = 0; i <= values.size(); ++i) {
    const bool above = i < values.size() && values[i] > threshold;
    if (above && !active) {
      active = true;
      begin = i;
    } else if (!above && active) {
      active = false;
      const double start = static_cast<double>(begin) / framesPerSecond;
      const double end = std::min(duration, static_cast<double>(i) / framesPerSecond);
      if (start < duration && start < end) segments.push_back({start, end});
    }
  }
  return segments;
}

std::vector<std::uint8_t> quantizeCurve(const std::vector<float>& values, int step) {
  const std::size_t group = step < 2 ? 1 : static_cast<std::size_t>(step);
  // Rounds up so that a partial last group gets a byte: 101 values in steps of 4 give 26.
  std::vector<std::uint8_t> bytes((values.size() + group - 1) / group);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::size_t from = i * group, to = std::min(from + group, values.size());
    double sum = 0.0;
    for (std::size_t k = from; k < to; ++k) sum += values[k];
    const double mean = std::clamp(sum / static_cast<double>(std::max<std::size_t>(1, to - from)), 0.0, 1.0);
    bytes[i] = static_cast<std::uint8_t>(std::lround(mean * 255.0));
  }
  return bytes;
}

std::string encodeBase64(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve(4 * ((bytes.size() + 2) / 3));
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = bytes.size() - i;
    // Missing bytes count as zero bits: "f" gives Z and g from its 8 bits, then two padding signs.
    const std::uint32_t group = (static_cast<std::uint32_t>(bytes[i]) << 16) |
                                (left > 1 ? static_cast<std::uint32_t>(bytes[i + 1]) << 8 : 0u) |
                                (left > 2 ? static_cast<std::uint32_t>(bytes[i + 2]) : 0u);
    text += kAlphabet[(group >> 18) & 63];
    text += kAlphabet[(group >> 12) & 63];
    text += left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    text += left > 2 ? kAlphabet[group & 63] : '=';
  }
  return text;
}

}  // namespace tessaro::inference::vocals
