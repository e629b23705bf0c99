// Where preview mode skips ahead, over the plans of generated mixes: one source, and two sources
// joined by a transition, where the beats that both sound in suggest nothing.
#include "engine/engine/live/preview_skip.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/schedule/tests/schedule_fixture.h"

namespace tessaro::audio_engine::engine {
namespace {

// The mix beat of each plan beat that suggests a skip, with its target.
std::map<std::int32_t, double> skipsOf(const schedule::ExportSchedule& plan) {
  std::map<std::int32_t, double> skips;
  for (std::uint64_t index = 0; index < plan.beats.size(); ++index) {
    if (const std::optional<PreviewSkip> skip = previewSkipAt(plan, index)) {
      EXPECT_EQ(skip->index, index);
      skips[plan.beats[index].beat] = skip->target;
    }
  }
  return skips;
}

// Mix tracks of 64 beats at 120 bpm, each on its own audio, joined by 8-beat transitions.
schedule::ExportSchedule planOf(int tracks, const timeline::fixtures::TrackShape& shape) {
  timeline::fixtures::ProjectRecords records;
  for (int i = 0; i < tracks; ++i) {
    const std::string n = std::to_string(i);
    timeline::fixtures::AudioShape audio;
    audio.beats = 64;
    records.addAudio("a" + n, audio);
    records.addMixTrack("m" + n, "a" + n, shape);
    if (i + 1 < tracks) records.addTransition("t" + n, "m" + n, 8)["mixTrackAnchor"] = 1;
  }
  return schedule::testing::prepare(records)->plan();
}

TEST(PreviewSkipTest, OneSourceSkipsByGroupsOfEightBeatsWhileMoreThanSixteenAreLeft) {
  timeline::fixtures::TrackShape shape;
  shape.endCue = 63.0;
  const schedule::ExportSchedule plan = planOf(1, shape);
  // The end cue at beat 63: beat 39 leaves 24 beats (skips 16, keeping 8), beat 47 leaves 16, too few.
  EXPECT_EQ(skipsOf(plan), (std::map<std::int32_t, double>{{7, 55.0}, {15, 55.0}, {23, 55.0}, {31, 55.0},
                                                            {39, 55.0}}));
  EXPECT_FALSE(previewSkipAt(plan, plan.beats.size())) << "past the plan";
}

TEST(PreviewSkipTest, BeatsWhereTwoSourcesSoundSuggestNothing) {
  // The second track starts in the transition at mix beat 47 with its end cue 47 beats on: alone,
  // beat 47 would skip to 87.
  const schedule::ExportSchedule plan = planOf(2, {});
  std::vector<std::int32_t> bothSound;
  for (const schedule::BeatPlan& beat : plan.beats) {
    if (beat.laneEntries.size() > 1) bothSound.push_back(beat.beat);
  }
  EXPECT_EQ(bothSound, (std::vector<std::int32_t>{47, 48, 49, 50, 51, 52, 53, 54}));
  EXPECT_EQ(skipsOf(plan), (std::map<std::int32_t, double>{{7, 39.0}, {15, 39.0}, {23, 39.0}, {55, 87.0},
                                                            {63, 87.0}, {71, 87.0}}));
}

}  // namespace
}  // namespace tessaro::audio_engine::engine
