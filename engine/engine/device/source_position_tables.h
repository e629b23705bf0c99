#pragma once
// The source positions of one settled timeline, per clip: the mix beats it plays, and for each whole
// mix beat from its first the source second at the beat's start and the source seconds the beat
// spans. Built once per view, when the live play builds it; read by any thread.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine/device/source_position.h"
#include "engine/timeline/mix/settled_timeline.h"

namespace tessaro::audio_engine::engine {

class SourcePositionTables {
 public:
  struct Step {
    // Not a number where the beat is silent.
    double value = 0.0;
    double slope = 0.0;
  };
  struct Entry {
    std::string source;
    double startBeat = 0.0;
    double endBeat = 0.0;
    std::int64_t firstIndex = 0;
    std::vector<Step> steps;
  };

  explicit SourcePositionTables(const timeline::runtime::SettledTimeline& timeline);

  // Every clip whose beat range holds the beat and whose table reaches it, in clip order.
  std::vector<SourcePosition> at(double beat) const;
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

}  // namespace tessaro::audio_engine::engine
