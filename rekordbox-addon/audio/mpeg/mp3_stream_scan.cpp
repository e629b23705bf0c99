/*
 * Builds the stream record by running two independent scans over the same bytes and then judging
 * them together. The frame-map scan runs first, and its tag samples are turned into the index of
 * the first audio entry. The standard scan then hands a position from step to step: past the ID3v2
 * tags, past the VBR tag frame, to the first frame, and on to the frame count. The issue is
 * decided last because it needs the results of both.
 */
#include "rekordbox-addon/audio/mpeg/mp3_stream_scan.h"

#include "rekordbox-addon/audio/mpeg/frame_map_scan.h"
#include "rekordbox-addon/audio/mpeg/mpeg_bytes.h"
#include "rekordbox-addon/audio/mpeg/standard_stream_scan.h"

namespace tessaro::exporter::rekordbox {
namespace {

// A Xing or Info frame that rekordbox does not count as a tag frame, found at the map entry.
bool isHiddenTagFrame(const MpegBytes& bytes, std::int64_t frame) noexcept {
  MpegHeader header;
  if (frame > bytes.length() - 4 || parseMpegHeader(bytes.bigEndian32(frame), header) != kSizedHeader ||
      header.frameBytes <= 0 || header.layer != 3) {
    return false;
  }
  const std::int64_t side = sideInformationBytes(header);
  if (header.frameBytes - 4 < side + 120) return false;
  // The first two bytes of side information may hold anything, the rest must be zero. For MPEG-1
  // stereo that is offsets 6 to 35, with the tag letters at 36.
  for (std::int64_t i = frame + 6; i <= frame + 3 + side; ++i) {
    if (bytes.at(i) != 0) return false;
  }
  return bytes.hasTag(frame + 4 + side, "Info") || bytes.hasTag(frame + 4 + side, "Xing");
}

FrameMapIssue issueOf(std::int32_t version, std::int32_t layer) noexcept {
  if (version == 25) return FrameMapIssue::MPEG25;
  if (layer == 1) return FrameMapIssue::LAYER1;
  if (version == 2 && layer == 2) return FrameMapIssue::MPEG2_LAYER2;
  return FrameMapIssue::NONE;
}

}  // namespace

Mp3StreamInfo scanMp3Stream(const std::uint8_t* data, std::int64_t length) {
  const MpegBytes bytes(data, length);
  Mp3StreamInfo stream;
  stream.frameMapFound = scanFrameMap(bytes, stream);
  if (stream.frameMapFound) {
    const std::int64_t entries = static_cast<std::int64_t>(stream.frameOffsets.size());
    // Rounds up to whole map entries: 1152 tag samples are one entry at 1152 samples per frame,
    // but two at 576.
    stream.leadingTagFrames = (stream.tagSamples + stream.samplesPerFrame - 1) / stream.samplesPerFrame;
    if (stream.leadingTagFrames < entries) {
      stream.hiddenTagFrame = isHiddenTagFrame(bytes, stream.frameOffsets[stream.leadingTagFrames]);
      const std::int64_t firstAudio = stream.leadingTagFrames + (stream.hiddenTagFrame ? 1 : 0);
      if (firstAudio < entries) stream.firstAudioFrameOffset = stream.frameOffsets[firstAudio];
    }
  }

  const std::int64_t afterTags = skipId3v2Tags(bytes, 0);
  const std::int64_t afterVbrTag = parseVbrTag(bytes, afterTags, stream);
  const std::int64_t firstFrame = findFirstFrame(bytes, afterVbrTag);
  if (firstFrame >= 0) countDecodableFrames(bytes, firstFrame, stream);

  if (stream.firstFrameOffset >= 0) {
    parseMpegHeader(bytes.bigEndian32(stream.firstFrameOffset), stream.firstHeader);
  } else {
    // This search starts again before the VBR tag frame, so the header may be that of the tag
    // frame itself.
    stream.firstHeader = searchFrameHeader(bytes, afterTags);
  }

  // The standard header's issue outranks the map's: an MPEG-2.5 stream without a map reports
  // MPEG25, not NO_FRAME_MAP.
  stream.issue = issueOf(stream.firstHeader.version, stream.firstHeader.layer);
  if (stream.issue == FrameMapIssue::NONE) {
    stream.issue = stream.frameMapFound ? issueOf(stream.mapVersion, stream.mapLayer) : FrameMapIssue::NO_FRAME_MAP;
  }
  return stream;
}

std::int64_t countFramesBetween(const std::uint8_t* data, std::int64_t length, std::int64_t from, std::int64_t to) {
  if (to < from) {
    const std::int64_t backwards = countFramesBetween(data, length, to, from);
    // The sentinel is the smallest 64-bit value, whose negation would overflow, so it is returned
    // unchanged.
    return backwards == kFramesDoNotChain ? backwards : -backwards;
  }
  const MpegBytes bytes(data, length);
  std::int64_t count = 0;
  for (std::int64_t position = from;; ++count) {
    if (position == to) return count;
    MpegHeader header;
    // The chain must land exactly on the target; stepping past it fails. Requiring a positive
    // frame size guarantees that the loop advances.
    if (position < 0 || position > bytes.length() - 4 || position > to ||
        parseMpegHeader(bytes.bigEndian32(position), header) != kSizedHeader || header.frameBytes <= 0) {
      return kFramesDoNotChain;
    }
    position += header.frameBytes;
  }
}

const char* frameMapIssueName(FrameMapIssue issue) noexcept {
  switch (issue) {
    case FrameMapIssue::MPEG25:
      return "MPEG25";
    case FrameMapIssue::LAYER1:
      return "LAYER1";
    case FrameMapIssue::MPEG2_LAYER2:
      return "MPEG2_LAYER2";
    case FrameMapIssue::NO_FRAME_MAP:
      return "NO_FRAME_MAP";
    default:
      return "";
  }
}

}  // namespace tessaro::exporter::rekordbox
