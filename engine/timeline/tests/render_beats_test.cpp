// Sample plans, render beats and the table between clip beats and render beats.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/timeline/tests/timeline_test_support.h"

namespace tessaro::audio_engine::timeline::runtime {
namespace {

TEST(SamplePlan, AFastSampleClipStepsTwoSourceBeatsPerMixBeat) {
  ProjectRecords records;
  records.project()["mixProjectVersion"] = 2;
  records.addAudio("main", {.beats = 64});
  records.addMixTrack("m", "main", {.startCue = 0.0, .endCue = 48.0});
  records.addAudio("fast", {.bpm = 240, .beats = 16});
  records.addJingle("j", "jm", "fast");
  const auto mix = passed(records, 2);
  const ClipTimeline& clip = clipOf(*mix, "j");
  ASSERT_TRUE(clip.isQuantizedSample());
  const std::shared_ptr<const SamplePlan> plan = clip.samplePlan();
  ASSERT_NE(plan, nullptr);
  // 16 source beats at 0.25 s under 0.5 s mix beats: a factor of 0.5, two beats per step.
  ASSERT_EQ(plan->size(), 8u);
  for (std::size_t i = 0; i < plan->size(); ++i) {
    const SamplePlanEntry& entry = (*plan)[i];
    EXPECT_EQ(entry.clipBeat, 2.0 * i);
    EXPECT_EQ(entry.sourceTime, 0.5 * i);
    EXPECT_EQ(entry.sourceDuration, 0.5);
    EXPECT_EQ(entry.tempoFactor, 0.5);
    EXPECT_EQ(entry.stepBeats, 2);
    EXPECT_EQ(entry.stepsPerBeat, 1);
  }
  EXPECT_EQ(clip.lengthInBeats(), 8.0);
  EXPECT_TRUE(clip.isRemapped());
  // Mix beat 3 of the clip plays its step from source beat 6.
  const auto beat = clip.getBeat(3, false, ScratchAudio::clip);
  ASSERT_TRUE(beat);
  EXPECT_EQ(beat->time, 1.5);
  EXPECT_EQ(beat->duration, 0.5);
  EXPECT_EQ(beat->stepBeat, 6.0);
  EXPECT_EQ(beat->stepBeats, 2);
  // A mix track has no plan.
  EXPECT_EQ(clipOf(*mix, "m").samplePlan(), nullptr);
}

TEST(RenderBeats, PlainTrackIsAnIdentityRender) {
  ProjectRecords records;
  records.addAudio("a", {.beats = 32});
  records.addMixTrack("m", "a", {.startCue = 0.0, .endCue = 16.0});
  const auto mix = passed(records);
  const ClipTimeline& clip = clipOf(*mix, "m");
  const auto beats = clip.renderBeats();
  ASSERT_EQ(beats->size(), 33u);  // beats 0 to 32, the last one past the audio
  EXPECT_EQ(beats->front().clipBeat, 0.0);
  EXPECT_EQ(beats->at(5).time, 2.5);
  EXPECT_TRUE(beats->back().skip);
  EXPECT_TRUE(clip.isIdentityRender());
  EXPECT_FALSE(clip.isRemapped());
  EXPECT_EQ(clip.toRenderBeat(7.5), 7.5);
  EXPECT_EQ(clip.mixToRenderBeat(7.5), 7.5);
}

TEST(RenderBeats, AnEmptyUnquantizedClipStillHasTwoBeats) {
  ProjectRecords records;
  json& audio = records.addAudio("a", {.beats = 8, .duration = 0});
  audio["beatQuantize"] = false;
  records.addMixTrack("m", "a");
  const auto mix = passed(records);
  const ClipTimeline& clip = clipOf(*mix, "m");
  EXPECT_EQ(clip.lengthInBeats(), 0.0);
  const auto beats = clip.renderBeats();
  ASSERT_EQ(beats->size(), 2u);
  EXPECT_EQ(beats->at(0).clipBeat, 0.0);
  EXPECT_EQ(beats->at(1).clipBeat, 1.0);
}

TEST(RenderBeats, SourceTimesMapToMixBeats) {
  ProjectRecords records;
  json& audio = records.addAudio("a", {.beats = 64});
  audio["beatQuantize"] = false;
  json& track = records.addMixTrack("m", "a");
  track["unquantizedStartTime"] = 5;
  track["unquantizedEndTime"] = 20;
  const auto mix = passed(records);
  const ClipTimeline& clip = clipOf(*mix, "m");
  EXPECT_EQ(clip.lengthInBeats(), 30.0);
  // Played from the render beats, which start at 5 s.
  EXPECT_EQ(clip.mixBeatsAtSourceTime(5.25), (std::vector<double>{0.5}));
  // Before 5 s only the mix map holds the time: its first entry gives its beat without a fraction.
  EXPECT_EQ(clip.mixBeatsAtSourceTime(0.1), (std::vector<double>{0}));
  EXPECT_EQ(clip.mixBeatsAtSourceTime(0.6), (std::vector<double>{1.2}));
  EXPECT_TRUE(clip.mixBeatsAtSourceTime(40).empty());
}

TEST(RenderBeats, TempoFactorMovesBeatsAndTheTableFollowsThem) {
  ProjectRecords records;
  records.project()["mixProjectVersion"] = 2;
  records.addAudio("a", {.beats = 64});
  records.addAudio("b", {.beats = 64});
  records.addMixTrack("A", "a", {.startCue = 0.0, .endCue = 40.0});
  records.addMixTrack("B", "b", {.startCue = 8.0, .endCue = 56.0});
  records.addTransition("AB", "A", 16)["tempoMultiplier"] = 2;
  const auto mix = passed(records);
  const ClipTimeline& clip = clipOf(*mix, "A");
  EXPECT_TRUE(clip.isRemapped());
  EXPECT_FALSE(clip.isIdentityRender());
  // From the transition on each clip beat takes two render beats.
  EXPECT_EQ(clip.toRenderBeat(40), 40.0);
  EXPECT_EQ(clip.toRenderBeat(41), 42.0);
  EXPECT_EQ(clip.toRenderBeat(20), 20.0);
  EXPECT_EQ(clip.fromRenderBeat(42), 41.0);
  EXPECT_EQ(clip.fromRenderBeat(43), 41.5);
  for (const double beat : {3.0, 40.0, 44.0, 47.5}) EXPECT_EQ(clip.fromRenderBeat(clip.toRenderBeat(beat)), beat);
  const auto play = clip.getBeat(43, false, ScratchAudio::clip);
  ASSERT_TRUE(play);
  EXPECT_EQ(play->time, 20.75);
  EXPECT_EQ(play->stepsPerBeat, 2);
}

}  // namespace
}  // namespace tessaro::audio_engine::timeline::runtime
