// The lane index: what plays on a lane at a mix beat, the track effects active there, and what a
// render scope selects.
#include "engine/timeline/mix/lane_index.h"

#include <gtest/gtest.h>

#include <limits>

#include "engine/timeline/tests/timeline_test_support.h"

namespace tessaro::audio_engine::timeline::runtime {
namespace {

// Two tracks overlapping in a 16-beat transition from mix beat 40 to 56, with a track effect on
// the second from mix beat 62 to 70.
ProjectRecords twoTracks() {
  ProjectRecords records;
  records.addAudio("a", {.beats = 64});
  records.addAudio("b", {.beats = 64});
  records.addMixTrack("A", "a", {.startCue = 0.0, .endCue = 40.0});
  records.addMixTrack("B", "b", {.startCue = 8.0, .endCue = 56.0});
  records.addTransition("AB", "A", 16);
  records.addTrackEffect("fx", "B", 30, 8);
  return records;
}

std::string keyAt(const SettledTimeline& timeline, std::int32_t lane, double beat) {
  const LanePlay play = timeline.playAt(lane, beat, ScratchAudio::clip);
  return play.clip != nullptr ? play.clip->key() : "";
}

TEST(LaneIndex, OverlappingClipsAnswerOnTheirOwnLanes) {
  const SettledTimeline timeline = settled(twoTracks());
  EXPECT_EQ(keyAt(timeline, 0, 44.5), "A");
  EXPECT_EQ(keyAt(timeline, 1, 44.5), "B");
  EXPECT_EQ(keyAt(timeline, 0, 60), "");
  EXPECT_EQ(keyAt(timeline, 1, 30), "");
  EXPECT_EQ(keyAt(timeline, 7, 30), "");
  const LanePlay play = timeline.playAt(1, 44.5, ScratchAudio::clip);
  ASSERT_TRUE(play.play);
  EXPECT_EQ(play.play->sourceBeat, 12);
  EXPECT_EQ(play.time, 6.0);
  EXPECT_FALSE(play.fromEffect);

  std::vector<LanePlay> lanes(2);
  timeline.playAllLanesAt(44, ScratchAudio::clip, lanes);
  ASSERT_EQ(lanes.size(), 13u);
  EXPECT_EQ(lanes[0].clip->key(), "A");
  EXPECT_EQ(lanes[1].clip->key(), "B");
  for (std::size_t lane = 2; lane < 13; ++lane) EXPECT_EQ(lanes[lane].clip, nullptr);
}

TEST(LaneIndex, SilentBeatsAreAnsweredFromTheEffectLane) {
  ProjectRecords records = twoTracks();
  records.record(model::Table::mixData, "B")["mixMap"][30]["duration"] = 0;
  const SettledTimeline timeline = settled(records);
  // B's clip beat 30 plays at mix beat 62 with nothing to play; the track effect there answers with
  // the clip's last audible beat.
  const LanePlay play = timeline.playAt(1, 62, ScratchAudio::clip);
  EXPECT_TRUE(play.fromEffect);
  ASSERT_EQ(play.clip->key(), "B");
  ASSERT_TRUE(play.play);
  const double lastAudible = timeline.mixTimeline().clipsByKey().at("B")->audibleLength() - 1;
  EXPECT_EQ(play.play, play.clip->getBeat(lastAudible, false, ScratchAudio::clip));

  const auto effects = timeline.mixTimeline().laneIndex()->effectsAt(62, nullptr);
  ASSERT_EQ(effects.size(), 1u);
  EXPECT_EQ(effects[0]->record->key, "fx");
  EXPECT_TRUE(timeline.mixTimeline().laneIndex()->effectsAt(61, nullptr).empty());
  EXPECT_EQ(timeline.mixTimeline().laneIndex()->effectsAt(69.5, play.clip).size(), 1u);
  EXPECT_TRUE(timeline.mixTimeline().laneIndex()->effectsAt(62, &clipOf(timeline.mixTimeline(), "A")).empty());
}

TEST(LaneIndex, ScopesSelectTracksAndRanges) {
  host::RenderScope onlyA;
  onlyA.selectedMixTrackKeys = std::vector<std::string>{"A"};
  const SettledTimeline selected = settled(twoTracks(), onlyA);
  EXPECT_EQ(keyAt(selected, 0, 44), "A");
  EXPECT_EQ(keyAt(selected, 1, 44), "");
  EXPECT_TRUE(selected.mixTimeline().laneIndex()->effectsAt(62, nullptr).empty());
  ASSERT_NE(selected.scope(), nullptr);

  host::RenderScope withoutEffects;
  withoutEffects.selectedMixTrackKeys = std::vector<std::string>{"A", "B"};
  withoutEffects.includeTrackEffectBlocks = false;
  EXPECT_TRUE(settled(twoTracks(), withoutEffects).mixTimeline().laneIndex()->effectsAt(62, nullptr).empty());

  host::RenderScope ranged;
  ranged.selectedTimelineRenderRanges["B"] = {16, 32};
  ranged.selectedTimelineRenderRanges["A"] = {8, std::numeric_limits<double>::quiet_NaN()};
  const SettledTimeline inRange = settled(twoTracks(), ranged);
  // B's own span starts at 40, its selected range covers 16 to 32.
  EXPECT_EQ(keyAt(inRange, 1, 20), "B");
  EXPECT_EQ(keyAt(inRange, 1, 44), "");
  // A range that is not a number leaves the entry's own span.
  EXPECT_EQ(keyAt(inRange, 0, 4), "A");
}

TEST(LaneIndex, RunningMaximumOfTheEnds) {
  ProjectRecords records;
  records.addAudio("long", {.beats = 200});
  records.addAudio("short", {.beats = 8});
  records.addJingle("j1", "jm1", "long", {.channel = 2});
  records.addJingle("j2", "jm2", "short", {.channel = 2});
  records.addJingle("j3", "jm3", "short", {.channel = 2});
  for (const auto& [key, position] : {std::pair{"jm1", 0}, std::pair{"jm2", 20}, std::pair{"jm3", 40}}) {
    records.record(model::Table::mixData, key)["linkMixRecordKey"] = "";
    records.record(model::Table::mixData, key)["absolutePosition"] = position;
  }
  records.project()["isCanvasMode"] = true;
  const SettledTimeline timeline = settled(records);
  const LaneIndex& index = *timeline.mixTimeline().laneIndex();
  ASSERT_EQ(index.sampleLanes.size(), 1u);
  const std::vector<LaneEntry>& entries = index.sampleLanes[0].entries;
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].maxEnd, 200.0);
  EXPECT_EQ(entries[2].end, 48.0);
  EXPECT_EQ(entries[2].maxEnd, 200.0);
  // The long clip under the later short ones is still found: the walk goes on while maxEnd allows.
  EXPECT_EQ(keyAt(timeline, 2, 100), "j1");
  EXPECT_EQ(keyAt(timeline, 2, 44), "j3");

  // An end that is not a number makes every later maxEnd NaN; the walk then never stops early.
  LaneIndex copy = index;
  copy.sampleLanes[0].entries[0].maxEnd = 10;
  EXPECT_EQ(copy.playAt(2, 100, ScratchAudio::clip).clip, nullptr);
  for (LaneEntry& entry : copy.sampleLanes[0].entries) entry.maxEnd = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(copy.playAt(2, 100, ScratchAudio::clip).clip->key(), "j1");
}

}  // namespace
}  // namespace tessaro::audio_engine::timeline::runtime
