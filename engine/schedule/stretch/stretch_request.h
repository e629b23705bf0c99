#pragma once
// One request of a stretch conversation: the source frames to read, where their output lands and
// the source reads to mix in. Shared read-only by the feeds once made.
#include <cstdint>
#include <optional>

#include "engine/schedule/stretch/source_read.h"

namespace tessaro::audio_engine::schedule {

// A jump in the source inside a request: after jumpAfter frames it continues at jumpTo.
struct StretchJump {
  std::int32_t jumpAfter = 0;
  std::int32_t jumpTo = 0;
  std::int32_t jumpFrames = 0;
  std::int32_t jumpEnd = 0;
  SourceRead read;

  bool operator==(const StretchJump&) const = default;
};

struct StretchRequest {
  std::int32_t kind = 0;
  // Numbered in the conversation from 2.
  std::int32_t number = 0;
  // Segment the request ends in.
  std::int32_t segment = 0;
  // First request of its run; the request that ends the run.
  bool first = false;
  bool final = false;
  std::int32_t sampleRate = 0;
  std::int32_t startFrame = 0;
  std::int32_t frameCount = 0;
  // Output frame at which the request's output starts.
  std::int32_t outputFrame = 0;
  // Output frame at which the run's last playable segment ends; -1 when the run has none.
  std::int32_t runEndFrame = -1;
  // Final requests: frames before the end of the segment's source, at most frameCount.
  std::int32_t finalFrames = 0;
  // Frames dropped from the start of the request.
  std::int32_t skipFrames = 0;
  SourceRead read;
  std::optional<StretchJump> jump;
  // Up to 60 ms read before startFrame.
  std::optional<SourceRead> leadIn;

  bool operator==(const StretchRequest&) const = default;
};

}  // namespace tessaro::audio_engine::schedule
