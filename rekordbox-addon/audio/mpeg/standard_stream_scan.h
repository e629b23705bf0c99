#pragma once
// The scan of a standard decoder: what it skips before the stream, the VBR tag, and which frames it
// will decode.
#include <cstdint>
#include <string>

#include "rekordbox-addon/audio/mpeg/mp3_stream_info.h"
#include "rekordbox-addon/audio/mpeg/mpeg_bytes.h"

namespace tessaro::exporter::rekordbox {

// The position after the ID3v2 tags that start at `position` (with their footers).
std::int64_t skipId3v2Tags(const MpegBytes& bytes, std::int64_t position) noexcept;

// Reads a Xing, Info or VBRI tag in the frame at `position` into the tag fields of `stream`;
// returns the position after that frame when the tag counts frames or bytes, else `position`.
std::int64_t parseVbrTag(const MpegBytes& bytes, std::int64_t position, Mp3StreamInfo& stream);

// At most 9 printable bytes, trailing blanks removed; empty when a byte is not printable.
std::string readEncoderString(const MpegBytes& bytes, std::int64_t position);

// The first position from `start` on whose header is followed by a matching one; -1 when the data
// ends first; `start` itself after 65536 positions.
std::int64_t findFirstFrame(const MpegBytes& bytes, std::int64_t start) noexcept;

// Fills `firstFrameOffset`, `lastFrameOffset` and `frameCount` with the frames a decoder decodes.
void countDecodableFrames(const MpegBytes& bytes, std::int64_t position, Mp3StreamInfo& stream) noexcept;

// The first header from `from` on that is followed by a matching one or ends the data; an all-zero
// header when there is none.
MpegHeader searchFrameHeader(const MpegBytes& bytes, std::int64_t from) noexcept;

}  // namespace tessaro::exporter::rekordbox
