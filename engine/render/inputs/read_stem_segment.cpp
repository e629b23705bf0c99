/*
 * Reads one stem segment from the stem cache and gives it as two planes at 44100 Hz with
 * non-finite samples set to 0. The full-quality file is tried first; the fast file is a fallback
 * that passes through the resampler and a gain. Both paths end in the same cleaning step.
 */
#include "engine/render/inputs/read_stem_segment.h"

#include <limits>
#include <utility>

#include "engine/codec/decoding/finite_samples.h"
#include "engine/codec/resample/resampler.h"
#include "engine/stems/stem_segment.h"

namespace tessaro::audio_engine::render {
namespace {

// 308700 frames are 7 seconds at 44100 Hz, so segment 3 starts at frame 926100.
constexpr std::int64_t kSegmentFrames = 308700;
constexpr double kSqrt2 = 1.4142135623730951;

// A stem file is outside input: what is not a finite number plays as silence, as decoded audio does.
StemSegment finite(StemSegment segment) {
  codec::zeroNonFinite(segment.left.data(), segment.left.size());
  codec::zeroNonFinite(segment.right.data(), segment.right.size());
  return segment;
}

}  // namespace

std::optional<StemSegment> readStemSegment(const std::filesystem::path& stemCache, const std::string& key,
                                           std::int32_t stem, std::int64_t segmentIndex, bool allowFast) {
  // The range is checked before the cast, since an index such as 2^40 would otherwise narrow to
  // some other segment's number.
  if (segmentIndex < 0 || segmentIndex > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  const auto index = static_cast<std::int32_t>(segmentIndex);
  if (auto full = stems::readStemSegment(stemCache, key, stem, index, false)) {
    return finite(StemSegment{full->startFrame, std::move(full->left), std::move(full->right)});
  }
  if (!allowFast || stem < 0 || stem > 3) return std::nullopt;
  auto fast = stems::readStemSegment(stemCache, key, stem, index, true);
  if (!fast) return std::nullopt;
  // Before resampling too, where one bad sample would spread over its neighbours.
  codec::zeroNonFinite(fast->left.data(), fast->left.size());
  // The second cleaning catches non-finite values that the resampling or the gain itself may
  // produce.
  return finite(fastSegmentAtFullRate(std::move(fast->left), fast->sampleRate, segmentIndex));
}

StemSegment fastSegmentAtFullRate(std::vector<float> plane, std::int32_t rate, std::int64_t segmentIndex) {
  std::vector<std::vector<float>> input;
  input.push_back(std::move(plane));
  codec::Resampler resampler(std::move(input), rate, 44100, 2);
  StemSegment segment;
  segment.firstFrame = segmentIndex * kSegmentFrames;
  segment.left = std::move(resampler.output()[0]);
  segment.right = std::move(resampler.output()[1]);
  // The product is formed in double and rounded to float once.
  for (float& sample : segment.left) sample = static_cast<float>(sample * kSqrt2);
  for (float& sample : segment.right) sample = static_cast<float>(sample * kSqrt2);
  return segment;
}

}  // namespace tessaro::audio_engine::render
