#pragma once
// The read-only container of older stem caches (".aac" files): a 24-byte header ("TSOAAC1\0",
// frames per stem, sample rate, stem count 4, unused), four {offset, length} pairs of 64-bit
// numbers, then each stem as a complete encoded audio file. Little-endian throughout.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace tessaro::audio_engine::stems {

struct StereoPlanes {
  std::vector<float> left, right;
};

// Stem 0 to 3 of the container as two channels of exactly the header's frame count; none at the
// first failed check or when the stem does not decode. Never throws.
std::optional<StereoPlanes> readLegacyContainer(std::span<const std::uint8_t> bytes, std::int32_t stem);
std::optional<StereoPlanes> readSegmentFile(const std::filesystem::path& path, std::int32_t stem);

// A container's header claims at most this many frames per stem: one whole segment.
inline constexpr std::uint32_t kLegacyMaxFrames = 308700;

}  // namespace tessaro::audio_engine::stems
