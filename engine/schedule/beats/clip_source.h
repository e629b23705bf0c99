#pragma once
// One clip of the settled timeline as the schedule plays it: its audio, its stretched channel and
// the index of its stretch conversation.
#include <cstdint>
#include <optional>
#include <string>

#include "engine/codec/resample/decode_rate.h"

namespace tessaro::audio_engine::timeline::runtime {
class ClipTimeline;
}

namespace tessaro::audio_engine::schedule {

struct ClipSource {
  // Kept alive by the schedule's hold on the mix timeline.
  const timeline::runtime::ClipTimeline* clip = nullptr;
  std::string mixDataKey;
  std::string audioKey;
  // Earlier listed clips that use the same audio record.
  std::int32_t audioUse = 0;
  // firstStretchChannel + audioUse.
  std::int32_t channel = 0;
  // The rate its audio is decoded, stretched and read at, whatever its record says.
  double sampleRate = codec::kDecodeRate;
  // Position of audioKey among the project's audio keys in key order; -1 when absent.
  std::int32_t audioIndex = -1;
  // The clip plays a jingles record of type 1 to 4 or 6 to 10.
  bool typedJingle = false;
  // Index of its plan in the schedule's conversations.
  std::optional<std::uint64_t> conversation;
};

}  // namespace tessaro::audio_engine::schedule
