#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "rekordbox-addon/audio/mpeg/mpeg_header.h"

namespace tessaro::exporter::rekordbox {

// Why rekordbox's frame map does not serve for the waveforms.
enum class FrameMapIssue : std::int32_t { NONE = 0, MPEG25 = 1, LAYER1 = 2, MPEG2_LAYER2 = 3, NO_FRAME_MAP = 4 };

// How rekordbox reads a file: not as MPEG, along its own frame map, or through the platform decoder.
enum class ReaderKind : std::int32_t { direct = 0, frameMap = 1, coreAudio = 2 };

// What the scans found in the bytes of an MP3 file: rekordbox's frame map (the `map...` fields and
// `frameOffsets`) beside what a standard decoder reads (first and last frame, the VBR tag).
struct Mp3StreamInfo {
  bool frameMapFound = false;
  FrameMapIssue issue = FrameMapIssue::NO_FRAME_MAP;
  std::int32_t mapVersion = 0;  // 1 or 2
  std::int32_t mapLayer = 0;
  std::int32_t mapSampleRate = 0;
  std::int32_t mapChannelMode = 0;
  std::int32_t samplesPerFrame = 0;  // 1152 for MPEG-1, 576 for MPEG-2, whatever the layer
  std::vector<std::int64_t> frameOffsets;
  std::int32_t tagSamples = 0;  // samples rekordbox gives a tag frame it recognised
  bool vbrTagFrame = false;
  std::int32_t restarts = 0;
  std::int32_t skippedHeaders = 0;
  std::int64_t leadingTagFrames = 0;
  bool hiddenTagFrame = false;  // the first entry after the tag frames is itself a Xing or Info frame
  std::int64_t firstAudioFrameOffset = -1;

  std::int64_t firstFrameOffset = -1;  // standard scan: first and last decodable frame
  std::int64_t lastFrameOffset = -1;
  std::int64_t frameCount = 0;
  std::int32_t gaplessTrimSamples = 0;
  MpegHeader firstHeader;
  std::int32_t tagKind = 0;  // 0 none, 1 Xing, 2 Info, 3 VBRI
  std::int64_t tagOffset = -1;
  bool hasFrameCount = false;
  bool hasByteCount = false;
  std::uint32_t tagFrames = 0;
  std::uint32_t tagBytes = 0;
  std::string encoder;
  std::int32_t encoderDelay = -1;
  std::int32_t encoderPadding = -1;
};

struct Mp3FileInfo {
  ReaderKind reader = ReaderKind::frameMap;
  Mp3StreamInfo stream;
};

}  // namespace tessaro::exporter::rekordbox
