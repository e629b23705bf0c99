#pragma once
// What a live segment hands the render thread when it is replaced: when the successor takes over
// and what the render takes from it there.
#include <cstdint>

namespace tessaro::audio_engine::timeline::runtime {
struct BeatMap;
}
namespace tessaro::audio_engine::exporter {
struct ControlTable;
}

namespace tessaro::audio_engine::engine {

struct SwitchRecord {
  double switchTime = 0.0;
  std::uint8_t cutShort = 0;
  std::uint8_t seek = 0;
  double successorEarliestStart = 0.0;
  std::uint64_t successorAnchorId = 0;
  double successorPlanOffset = 0.0;
  std::uint64_t successorSegmentKey = 0;
  const timeline::runtime::BeatMap* successorBeatMap = nullptr;
  // Owned by an edit mark of the play; null when the successor uses the same view.
  const exporter::ControlTable* controlTable = nullptr;
  std::uint8_t late = 0;
};

}  // namespace tessaro::audio_engine::engine
