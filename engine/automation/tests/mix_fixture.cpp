/*
 * Builds small mixes for the automation tests and finds things in them. twoTracks makes the
 * records, which a test may still change; settle turns them into a project and its settled
 * timeline; entry and clip then look into the result.
 */
#include "engine/automation/tests/mix_fixture.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/timeline/clips/clip_timeline.h"
#include "engine/timeline/effects/effect_entry.h"
#include "engine/timeline/mix/mix_timeline.h"

namespace tessaro::audio_engine::automation::testing {

// A record can have an entry on each side, so the key alone does not identify one. The reference
// points into the settled mix, which must outlive it.
const timeline::runtime::EffectEntry& SettledMix::entry(const std::string& effectKey, bool ownSide) const {
  for (const timeline::runtime::EffectEntry& candidate : settled.mix->effectStore()) {
    if (candidate.record->key == effectKey && candidate.ownSide == ownSide) return candidate;
  }
  throw std::out_of_range("no entry of " + effectKey);
}

const timeline::runtime::ClipTimeline& SettledMix::clip(const std::string& key) const {
  // An unknown key throws from at, which GoogleTest reports as a failed test.
  return *settled.mix->clipsByKey().at(key);
}

SettledMix settle(const fixtures::ProjectRecords& records) {
  SettledMix mix;
  mix.project = records.build();
  mix.settled = timeline::runtime::settleMixTimeline(mix.project, std::nullopt);
  return mix;
}

fixtures::ProjectRecords twoTracks(const json& items, double duration) {
  fixtures::ProjectRecords records;
  records.addAudio("a1");
  records.addAudio("a2");
  records.addMixTrack("m1", "a1");
  records.addMixTrack("m2", "a2");
  // Anchored at m1's end cue, as the application places transitions.
  records.addTransition("t1", "m1", duration, items)["mixTrackAnchor"] = 1;
  return records;
}

}  // namespace tessaro::audio_engine::automation::testing
