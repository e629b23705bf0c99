#pragma once
// One note the synth plays: a stretch of a channel's audio from a render time on.
#include <cstdint>
#include <string>

namespace tessaro::audio_engine::schedule {

struct ScheduledNote {
  // Render seconds at which the note starts and at which it is released (start + sustain).
  double start = 0;
  double releaseAt = 0;
  // Seconds of the release after releaseAt.
  double releaseLength = 0;
  // Seconds into the channel's audio at start.
  double sourcePosition = 0;
  std::int32_t lane = 0;
  std::int32_t audioIndex = -1;
  std::string audioKey;
  // 0 the decoded audio, a stretched channel or a scratch channel.
  std::int32_t channel = 0;
  double rate = 1;
  // 1 for sustained notes, 0 for one-shot notes.
  double velocity = 0;
  std::int32_t reserved = -1;
  std::uint64_t clipSource = 0;

  bool operator==(const ScheduledNote&) const = default;
};

}  // namespace tessaro::audio_engine::schedule
