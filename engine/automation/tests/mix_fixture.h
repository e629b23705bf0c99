#pragma once
// Settled test mixes for the automation tests: two tracks joined by one transition, built from
// records through the project model and settled as the engine settles them.
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/timeline/mix/settled_timeline.h"
#include "engine/timeline/tests/project_records.h"

namespace tessaro::audio_engine::automation::testing {

namespace fixtures = timeline::fixtures;
using nlohmann::json;

struct SettledMix {
  std::shared_ptr<const model::Project> project;
  timeline::runtime::SettledTimeline settled;

  // The entry of the effect record on its outgoing (ownSide) or incoming side; fails the test when absent.
  const timeline::runtime::EffectEntry& entry(const std::string& effectKey, bool ownSide) const;
  const timeline::runtime::ClipTimeline& clip(const std::string& key) const;
};

SettledMix settle(const fixtures::ProjectRecords& records);

// Tracks "m1" (audio "a1") and "m2" (audio "a2"), 64 beats at 120 bpm each, and the transition "t1"
// of `duration` beats from m1's end cue to m2 with the given items.
fixtures::ProjectRecords twoTracks(const json& items, double duration = 16);

}  // namespace tessaro::audio_engine::automation::testing
