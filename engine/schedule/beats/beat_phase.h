#pragma once
// A play position: its time in mix seconds and how far it lies into a given beat.
#include <cstdint>

namespace tessaro::audio_engine::timeline::runtime {
struct BeatMap;
}

namespace tessaro::audio_engine::schedule {

struct BeatPhase {
  // 0 when built; the caller may fill it.
  double value = 0;
  double seconds = 0;
  // seconds less the mix seconds at which the beat starts; negative before the beat.
  double intoBeat = 0;

  BeatPhase() = default;
  BeatPhase(double seconds, std::int32_t beat, const timeline::runtime::BeatMap& beatMap);
};

}  // namespace tessaro::audio_engine::schedule
