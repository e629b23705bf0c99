#pragma once
// What a caller asks the stem service for: whole stem segments of one audio source, in one file
// type, from one model.
#include <cstdint>
#include <string>

#include "engine/stems/file_type.h"
#include "engine/stems/service/stem_model.h"

namespace tessaro::audio_engine::stems {

// Frames read on each side of a range asked for with context (0.4 s at 44100 Hz), so that the
// separation does not start or end cold at a segment's edge.
inline constexpr std::int64_t kContextFrames = 17640;

struct StemRequest {
  std::string audioKey;
  FileType fileType = FileType::stems;
  StemModel model = StemModel::demucs;
  std::int64_t start = 0;         // first source frame, at 44100 Hz as every source is decoded
  std::int64_t length = 0;        // source frames
  std::int64_t sourceFrames = 0;  // frames of the whole source
  // Also read kContextFrames before the range unless it starts at frame 0, and after it unless it
  // reaches the source's end.
  bool context = false;
  double sampleRate = 44100;  // the rate the frames count at

  bool operator==(const StemRequest&) const = default;
};

}  // namespace tessaro::audio_engine::stems
