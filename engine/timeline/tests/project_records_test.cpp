// The fixture writes records that the project model reads without a single problem text, so that
// a diagnostic in a timeline test comes from the timeline.
#include "engine/timeline/tests/project_records.h"

#include <gtest/gtest.h>

#include "engine/timeline/tests/generated_mix.h"

namespace tessaro::audio_engine::timeline::fixtures {
namespace {

// Runs each helper once and checks the values they derive, as the model resolves them.
TEST(ProjectRecords, HelpersWriteRecordsTheModelResolves) {
  ProjectRecords records;
  // At 125 bpm a beat lasts 60 / 125 = 0.48 s, the step behind the times expected below.
  records.addAudio("a1", {.bpm = 125.0, .beats = 40});
  records.addMixTrack("m1", "a1");
  records.addMixTrack("m2", "a1", {.startCue = 8.0, .endCue = std::nullopt, .mixMap = false});
  records.addJingle("j1", "jm1", "a1", {.channel = 3});
  records.addTransition("t1", "m1", 16, json::array({effectItem("AE_BeatRepeatOut", {{"beats", 4}})}));
  records.addTrackEffect("e1", "j1", 2, 8);
  records.addAutomation("bpm1", "m1", "bpm", {{0, 125}, {16, 126}});
  const auto project = records.build();

  // The streamed front() is evaluated only when the expectation fails, so it is not called on an
  // empty list.
  EXPECT_TRUE(project->diagnostics.empty()) << project->diagnostics.front();
  // Three mixData records exist, but "jm1" belongs to the jingle and is not in the mix list.
  ASSERT_EQ(project->resolvedMixList.size(), 2u);
  const model::MixData& m1 = *project->resolvedMixList[0];
  EXPECT_EQ(project->audioOf(m1), &project->audio.at("a1"));
  ASSERT_NE(m1.resolvedBeatData, nullptr);
  ASSERT_EQ(m1.resolvedBeatData->beats->size(), 40u);
  EXPECT_DOUBLE_EQ(m1.resolvedBeatData->beats->at(39).time, 39 * 0.48);
  ASSERT_EQ(m1.mixMap.size(), 40u);
  EXPECT_DOUBLE_EQ(m1.mixMap[39].duration, 0.48);
  EXPECT_DOUBLE_EQ(project->audio.at("a1").duration, 40 * 0.48);
  ASSERT_EQ(m1.systemCuePoints.size(), 2u);
  // The default end cue: last beat 39 minus 16.
  EXPECT_EQ(m1.systemCuePoints[1].beat, 23.0);
  ASSERT_EQ(m1.resolvedAutomations.size(), 1u);
  EXPECT_EQ(m1.resolvedAutomations[0]->points.size(), 2u);

  const model::MixData& m2 = *project->resolvedMixList[1];
  EXPECT_TRUE(m2.mixMap.empty());
  ASSERT_EQ(m2.systemCuePoints.size(), 1u);
  EXPECT_EQ(m2.systemCuePoints[0].beat, 8.0);

  ASSERT_EQ(project->resolvedJingleList.size(), 1u);
  EXPECT_EQ(project->resolvedJingleList[0]->resolvedMixData->channel, 3);
  ASSERT_EQ(project->autoEffects.size(), 1u);
  ASSERT_EQ(project->autoEffects[0]->effects.size(), 1u);
  EXPECT_EQ(project->autoEffects[0]->effects[0].effectParams.at(0).value.number, 4.0);
  ASSERT_EQ(project->trackEffects.size(), 1u);
  // The effect names the jingle's own key, not that of its mixData record "jm1".
  EXPECT_EQ(project->trackEffects[0]->mixTrackKey, "j1");
}

// Checks the size of the generated mix and that two runs agree.
TEST(ProjectRecords, GeneratedMixIsCompleteAndRepeatable) {
  const auto project = generateMix().build();
  EXPECT_TRUE(project->diagnostics.empty()) << project->diagnostics.front();
  EXPECT_EQ(project->resolvedMixList.size(), 40u);
  EXPECT_EQ(project->autoEffects.size(), 39u);
  EXPECT_EQ(project->trackEffects.size(), 20u);
  EXPECT_EQ(project->resolvedJingleList.size(), 8u);
  double seconds = 0;
  for (const model::MixData* track : project->resolvedMixList) {
    ASSERT_NE(track->resolvedBeatData, nullptr);
    // One map entry per beat, as addMixTrack writes them when the mix map is left on.
    EXPECT_EQ(track->mixMap.size(), track->resolvedBeatData->beats->size());
    seconds += project->audioOf(*track)->duration;
  }
  // The sum counts whole audio durations, not the length of the overlapped mix; over 40 tracks,
  // two hours means more than 180 s on average.
  EXPECT_GT(seconds, 2 * 3600.0);
  // Two separate runs are compared by the text of their last record, so the values written there
  // have to be the same each time.
  EXPECT_EQ(generateMix().changeSet().upserts.back().recordText, generateMix().changeSet().upserts.back().recordText);
}

}  // namespace
}  // namespace tessaro::audio_engine::timeline::fixtures
