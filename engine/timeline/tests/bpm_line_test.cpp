// The bpm line and the mix beat map: points from tempo settings and clips, and the beat lengths
// from the line and the beats the clips play.
#include "engine/timeline/beats/bpm_line_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/timeline/tests/timeline_test_support.h"

namespace tessaro::audio_engine::timeline::runtime {
namespace {

const std::string bpmDataMissing =
    "the bpm line has no tempo at some beats (\"bpm data missing\"); their beat map entries are not rebuilt";

ProjectRecords steadyTracks(double bpm = 120, double mixBpm = -1) {
  ProjectRecords records;
  for (const char* key : {"m1", "m2"}) {
    records.addAudio(std::string("a") + key, {.bpm = bpm, .beats = 64});
    records.addMixTrack(key, std::string("a") + key, {.startCue = 0.0, .endCue = 48.0, .mixBpm = mixBpm});
  }
  return records;
}

TEST(BpmLine, SteadyMixWithoutTempoChanges) {
  const auto mix = passed(steadyTracks());
  EXPECT_EQ(mix->mixLength(), 112.0);
  EXPECT_EQ(mix->bpmLine(), (std::vector<BpmPoint>{{0, 120}, {112, 120}}));
  ASSERT_EQ(mix->beatMap().entries.size(), 112u);
  for (std::size_t i = 0; i < 112; ++i) {
    EXPECT_EQ(mix->beatMap().entries[i], (BeatEntry{i * 0.5, 0.5, true})) << i;
  }
  EXPECT_EQ(mix->beatMap().endSeconds, 56.0);
  EXPECT_EQ(mix->secondsPerBeatAt(-0.5), 0.0);
  EXPECT_EQ(mix->secondsPerBeatAt(std::numeric_limits<double>::quiet_NaN()), 0.5);
  EXPECT_EQ(mix->secondsPerBeatAt(112), 0.0);
}

TEST(BpmLine, FixedModeRampsBetweenStartAndEnd) {
  ProjectRecords records;
  records.project()["trackOffset"] = 64;
  records.project()["mixBpmFixedMode"] = true;
  records.project()["mixBpmStart"] = 100;
  records.project()["mixBpmEnd"] = 140;
  const auto mix = passed(records);
  EXPECT_EQ(mix->bpmLine(), (std::vector<BpmPoint>{{0, 100}, {64, 140}}));
  EXPECT_EQ(mix->beatMap().entries.at(32).duration, 0.5);
  EXPECT_EQ(mix->beatMap().entries.at(0).duration, 0.6);
}

TEST(BpmLine, PointRuleAndBpmAutomation) {
  ProjectRecords records = steadyTracks();
  records.addAutomation("bpm1", "m1", "bpm", {{8, 110}, {4, 100}, {16, 0}});
  const auto mix = passed(records);
  // (4, 100) comes after beat 8 and is dropped; the first point above 0 brings one at 0; a bpm of
  // 0 reads, and is written back, as 120.
  EXPECT_EQ(mix->bpmLine(), (std::vector<BpmPoint>{{0, 110}, {8, 110}, {16, 120}, {112, 120}}));
}

TEST(BpmLine, WalkStartsAtTheFirstPairOfDistinctBeats) {
  ProjectRecords records = steadyTracks(120, 130);
  records.addAutomation("bpm1", "m1", "bpm", {{0, 100}, {0, 130}});
  const auto mix = passed(records);
  EXPECT_EQ(mix->bpmLine().at(0), (BpmPoint{0, 100}));
  EXPECT_EQ(mix->bpmLine().at(1), (BpmPoint{0, 130}));
  for (const BeatEntry& entry : mix->beatMap().entries) EXPECT_NEAR(entry.duration, 60.0 / 130, 1e-12);
  for (const std::string& text : mix->diagnostics()) EXPECT_NE(text, bpmDataMissing);
}

TEST(BpmLine, GrooveBeatsNearTheLineKeepTheirOwnLength) {
  struct Case {
    double lineBpm;
    double duration;
  };
  // Beats of 0.5 s follow the groove: within 1 % of the line they keep their length, further off
  // they are scaled to it.
  for (const Case& c : {Case{120.5, 0.5}, Case{119.0, 0.5}, Case{122.0, 60 / 122.0}}) {
    ProjectRecords records = steadyTracks(120, c.lineBpm);
    const auto mix = passed(records);
    EXPECT_NEAR(mix->beatMap().entries.at(10).duration, c.duration, 1e-12) << c.lineBpm;
  }
}

TEST(BpmLine, TempoChangesOfTheAudioAndTransitionRamps) {
  ProjectRecords records;
  records.project()["mixProjectVersion"] = 2;
  records.addAudio("a1", {.bpm = 120, .beats = 64, .bpmLine = {{0, 0, 120}, {16, 32, 124}}});
  records.addAudio("a2", {.bpm = 128, .beats = 64});
  records.addMixTrack("m1", "a1", {.startCue = 0.0, .endCue = 48.0});
  records.addMixTrack("m2", "a2", {.startCue = 8.0, .endCue = 56.0});
  records.addTransition("t", "m1", 16)["bpmLinePos"] = 0.5;
  const auto mix = passed(records, 2);
  const ClipTimeline& first = clipOf(*mix, "m1");
  EXPECT_EQ(tempoAt(first.audio().bpmLine, 16, 0), 122.0);
  EXPECT_EQ(tempoAt(first.audio().bpmLine, 40, 0), 124.0);
  EXPECT_EQ(tempoAt(first.audio().bpmLine, -1, 0), 120.0);
  EXPECT_EQ(tempoAt({}, 3, 99), 99.0);
  EXPECT_EQ(clipBpmAt(first, 16), 122.0);
  // The audio's change at 16 s plays at mix beat 32; the ramp runs over the transition's middle half.
  const std::vector<BpmPoint>& line = mix->bpmLine();
  ASSERT_GE(line.size(), 4u);
  EXPECT_EQ(line[0], (BpmPoint{0, 120}));
  EXPECT_EQ(line[1], (BpmPoint{32, 124}));
  EXPECT_EQ(line[2].beat, 48.0 + 4);
  EXPECT_EQ(line[3], (BpmPoint{48.0 + 12, 128}));
  EXPECT_EQ(line.back(), (BpmPoint{mix->mixLength(), 128}));
}

TEST(BpmLine, AMixLengthThatIsNotANumberEmptiesTheBeatMap) {
  // Cue beats at the ends of the double range: m2's end cue lies at -infinity, and the disabled
  // transition into m3 makes m3's start offset infinite, so its cue span is NaN.
  ProjectRecords records;
  const double huge = 1.7e308;
  for (const auto& [key, start, end] : {std::tuple{"m1", 0.0, 8.0}, std::tuple{"m2", huge, -huge},
                                        std::tuple{"m3", 0.0, 8.0}}) {
    records.addAudio(std::string("a") + key, {.beats = 16});
    records.addMixTrack(key, std::string("a") + key, {.startCue = start, .endCue = end});
  }
  records.addTransition("t1", "m1", 4);
  records.addTransition("t2", "m2", 4)["isDisabled"] = true;
  const auto mix = passed(records);
  EXPECT_TRUE(std::isnan(mix->mixLength()));
  EXPECT_TRUE(reported(*mix, "the mix length is not a number; the beat map is empty"));
  EXPECT_TRUE(mix->beatMap().entries.empty());
  EXPECT_EQ(mix->beatMap().endSeconds, 0.0);
}

}  // namespace
}  // namespace tessaro::audio_engine::timeline::runtime
