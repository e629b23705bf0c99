#pragma once
// One stem segment as the audio cache and the premix inputs take it: two planes at 44100 Hz.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessaro::audio_engine::render {

struct StemSegment {
  std::int64_t firstFrame = 0;  // in 44100 Hz frames
  std::vector<float> left, right;
};

// The segment of the stem (the stem cache's stem kind) from the stem cache folder as it is; when
// it has no full-quality file, allowFast is set and the stem is one of the four of both models
// (0 to 3), the fast model's file converted to full rate instead; none when neither is there.
// Samples that are not finite numbers come back as 0.
std::optional<StemSegment> readStemSegment(const std::filesystem::path& stemCache, const std::string& key,
                                           std::int32_t stem, std::int64_t segmentIndex, bool allowFast);

// The fast model's mono plane as two channels at 44100 Hz: resampled from its rate, every
// sample multiplied by sqrt(2) to make up for the mono-to-stereo split. Throws the resampler's
// std::runtime_error.
StemSegment fastSegmentAtFullRate(std::vector<float> plane, std::int32_t rate, std::int64_t segmentIndex);

}  // namespace tessaro::audio_engine::render
