#pragma once
// Lines decoded audio up with the frame map rekordbox builds for the same file, or falls back to a
// timeline that follows the decode, with a warning that says why.
#include <cstdint>
#include <string>

#include "rekordbox-addon/audio/decoding/analysis_timeline.h"
#include "rekordbox-addon/audio/mpeg/mp3_stream_info.h"

namespace tessaro::exporter::rekordbox {

struct PcmAudio;

// What the checks need to know of a decode.
struct DecodeFacts {
  std::int64_t firstFrameOffset = -1;  // byte offset of the first MPEG frame that gave samples
  std::int64_t lastFrameOffset = -1;
  std::int64_t decodedSamples = 0;  // per channel
  std::int32_t sampleRate = 0;
};

// `stream` is scanMp3Stream of the same bytes. Never throws for audio that does not line up.
AnalysisTimeline checkAgainstFrameMap(const Mp3StreamInfo& stream, const std::uint8_t* bytes, std::int64_t length,
                                      const DecodeFacts& facts);

// What a decode of the file would deliver, from the standard scan alone.
DecodeFacts estimatedDecodeFacts(const Mp3StreamInfo& stream) noexcept;

// The timeline of PCM decoded from (or belonging to) the file at the path. Throws
// std::runtime_error "could not read audio: <path>" when the file must be read and cannot be.
AnalysisTimeline timelineForFile(const std::string& path, const PcmAudio& pcm);

}  // namespace tessaro::exporter::rekordbox
