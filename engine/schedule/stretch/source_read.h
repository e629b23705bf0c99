#pragma once
// One read of a stretch request: which source frames, placed on which mix beats, read from the
// decoded audio or mixed from stems.
#include <cstdint>
#include <vector>

namespace tessaro::audio_engine::schedule {

struct SourceRead {
  std::int32_t first = 0;
  std::int32_t count = 0;
  // Segment whose beat places the frames in mix beats.
  std::int32_t segment = 0;
  double startBeat = 0;
  double endBeat = 0;
  // Read the decoded audio, not stems.
  bool fullMix = false;
  // Stems are wanted, but the clip is no typed jingle and one end has every classic stem off.
  bool stemsFallback = false;
  // Stem numbers to read and mix: 1 vocals, 2 drums, 3 bass, 4 melody, 9 and 10 high quality.
  std::vector<std::int32_t> stems;

  bool operator==(const SourceRead&) const = default;
};

}  // namespace tessaro::audio_engine::schedule
