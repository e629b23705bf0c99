/*
 * Resamples one plane to stereo at 44100 Hz, raises its level by the square root of two and places
 * it by segment index.
 */
#include "engine/render/read_stem_segment.h"

#include <utility>

#include "engine/codec/resampler.h"

namespace tessaro::audio_engine::render {
namespace {

// Seven seconds at 44100 Hz: segment 2 starts at frame 617400.
constexpr std::int64_t kSegmentFrames = 308700;
constexpr double kSqrt2 = 1.4142135623730951;

}  // namespace

StemSegment fastSegmentAtFullRate(std::vector<float> plane, std::int32_t rate, std::int64_t segmentIndex) {
  std::vector<std::vector<float>> input;
  input.push_back(std::move(plane));
  codec::Resampler resampler(std::move(input), rate, 44100, 2);
  StemSegment segment;
  segment.firstFrame = segmentIndex * kSegmentFrames;
  segment.left = std::move(resampler.output()[0]);
  segment.right = std::move(resampler.output()[1]);
  // 0.5 becomes about 0.707; nothing is clipped here.
  for (float& sample : segment.left) sample = static_cast<float>(sample * kSqrt2);
  for (float& sample : segment.right) sample = static_cast<float>(sample * kSqrt2);
  return segment;
}

}  // namespace tessaro::audio_engine::render
