#pragma once
#include <cstdint>

namespace tessaro::exporter::rekordbox {

// One MPEG audio frame header as a standard decoder reads it.
struct MpegHeader {
  std::int32_t version = 0;  // 1, 2 or 25 (MPEG-2.5); 0 when unset
  std::int32_t layer = 0;    // 1, 2 or 3
  std::int32_t sampleRate = 0;
  std::int32_t channelMode = 0;  // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
  std::int32_t samplesPerFrame = 0;
  std::int32_t bitrateKbps = 0;  // 0 for free format
  bool crcPresent = false;
  std::int64_t frameBytes = 0;  // 0 when not computed
};

inline constexpr int kInvalidHeader = -1;
inline constexpr int kSizedHeader = 0;
inline constexpr int kFreeFormatHeader = 1;

// Parses the 32-bit header word (ISO/IEC 11172-3 and 13818-3 with MPEG-2.5): kInvalidHeader,
// kFreeFormatHeader (no size), or kSizedHeader with `frameBytes`. `out` is cleared first.
int parseMpegHeader(std::uint32_t word, MpegHeader& out) noexcept;

// Bytes of side information after the header of a Layer III frame.
inline int sideInformationBytes(const MpegHeader& header) noexcept {
  const bool mono = header.channelMode == 3;
  if (header.version == 1) return mono ? 17 : 32;
  return mono ? 9 : 17;
}

}  // namespace tessaro::exporter::rekordbox
