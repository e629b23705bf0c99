#pragma once
#include <cstddef>
#include <cstdint>
#include <limits>

#include "rekordbox-addon/audio/mpeg/mp3_stream_info.h"

namespace tessaro::exporter::rekordbox {

// Scans the bytes of an MP3 file both as a standard decoder and as rekordbox's frame map. Never
// fails on malformed data: a file that is not MPEG gives a record without map and first frame.
Mp3StreamInfo scanMp3Stream(const std::uint8_t* bytes, std::int64_t length);

inline constexpr std::int64_t kFramesDoNotChain = std::numeric_limits<std::int64_t>::min();

// The signed number of standard-sized frames from one byte offset to another, or kFramesDoNotChain.
std::int64_t countFramesBetween(const std::uint8_t* bytes, std::int64_t length, std::int64_t from, std::int64_t to);

// "MPEG25", "LAYER1", "MPEG2_LAYER2", "NO_FRAME_MAP"; empty for NONE and any other value.
const char* frameMapIssueName(FrameMapIssue issue) noexcept;

}  // namespace tessaro::exporter::rekordbox
