#pragma once
// The vocal probability curve's post-processing: running median, threshold segments, the byte curve
// and its Base64 text.
#include <cstdint>
#include <string>
#include <vector>

namespace tessaro::inference::vocals {

struct Segment {
  double start = 0.0;
  double end = 0.0;
};

// out_j = the median of x(j - w/2) .. x(j - w/2 + w - 1), indices clamped to the ends, NaN and
// infinite values read as 0; for even w the upper middle value. w < 2 copies.
std::vector<float> runningMedian(const std::vector<float>& values, int window);

// Runs of values strictly above threshold as seconds, the end capped at duration; a run that would
// start at or after duration is dropped.
std::vector<Segment> thresholdSegments(const std::vector<float>& values, float threshold, double framesPerSecond,
                                       double duration);

// Means of step values (the last group shorter), clamped to [0, 1], times 255, rounded half away
// from zero.
std::vector<std::uint8_t> quantizeCurve(const std::vector<float>& values, int step);

// RFC 4648 Base64 with padding, no line breaks.
std::string encodeBase64(const std::vector<std::uint8_t>& bytes);

}  // namespace tessaro::inference::vocals
