// The bpm line and the mix beat map: points from tempo settings and clips, and the beat lengths
// from the line and the beats the clips play.
#include "engine/timeline/beats/bpm_line_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Two 64-beat tracks: m1 (cues 0 and 48) hands over to m2 (cues `secondStartCue` and 56) in the
// 16-beat transition "t". With the default start cue m2 starts at mix beat 48 (its clip beat 0 is
// its start cue) and the mix ends at 104.
ProjectRecords handover(const fixtures::AudioShape& first, const fixtures::AudioShape& second,
                        double secondStartCue = 8.0) {
  ProjectRecords records;
  records.addAudio("a1", first);
  records.addAudio("a2", second);
  records.addMixTrack("m1", "a1", {.startCue = 0.0, .endCue = 48.0});
  records.addMixTrack("m2", "a2", {.startCue = secondStartCue, .endCue = 56.0});
  records.addTransition("t", "m1", 16);
  return records;
}

json& transitionOf(ProjectRecords& records) { return records.record(model::Table::autoEffects, "t"); }

std::size_t timesReported(const MixTimeline& mix, const std::string& text) {
  return static_cast<std::size_t>(std::count(mix.diagnostics().begin(), mix.diagnostics().end(), text));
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

TEST(BpmLine, ClipTempoScaleTempoPointsAndBpmBefore) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  // The clip plays a steady 120 bpm grid from mix beat 0: source second s plays at mix beat 2 s.
  // The changes are listed out of time order; the one at 40 s lies past the audio's 32 seconds.
  const std::vector<model::BpmPoint> changes = {{16, 32, 132}, {0, 0, 120}, {40, 80, 140}, {8.25, 16, 126}};
  struct Case {
    const char* name;
    std::vector<model::BpmPoint> line;
    double mixBpm;
    double scale;
    std::vector<BpmPoint> points;   // over the whole mix
    std::vector<BpmPoint> inside;   // strictly between beats 0 and 32
    std::vector<std::pair<double, double>> before;  // mix beat, bpm
  };
  const Case cases[] = {
      // Before beat 0 no change plays: the audio's bpm (its record's, as it has several changes).
      {"no mixBpm", changes, -1, 1, {{0, 120}, {16.5, 126}, {32, 132}}, {{16.5, 126}},
       {{0, 120}, {16.5, 120}, {17, 126}, {1000, 132}}},
      // 150 / 120 = 1.25 scales every change.
      {"mixBpm", changes, 150, 1.25, {{0, 150}, {16.5, 157.5}, {32, 165}}, {{16.5, 157.5}},
       {{0, 150}, {16.5, 150}, {17, 157.5}, {1000, 165}}},
      // A single change is the audio's bpm: 150 / 100.
      {"mixBpm over a single change", {{0, 0, 100}}, 150, 1.5, {{0, 150}}, {}, {{0, 150}, {5, 150}}},
      {"mixBpm without changes", {}, 132, 1.1, {}, {}, {{10, 132}}},
      {"neither", {}, -1, 1, {}, {}, {{10, 120}}},
  };
  for (const Case& c : cases) {
    ProjectRecords records;
    records.addAudio("a", {.bpm = 120, .beats = 64, .bpmLine = c.line});
    records.addMixTrack("m", "a", {.startCue = 0.0, .endCue = 48.0, .mixBpm = c.mixBpm});
    const auto mix = passed(records);
    const ClipTimeline& clip = clipOf(*mix, "m");
    EXPECT_EQ(clipTempoScale(clip), c.scale) << c.name;
    EXPECT_EQ(clipTempoPoints(clip, -inf, inf), c.points) << c.name;
    EXPECT_EQ(clipTempoPoints(clip, 0, 32), c.inside) << c.name;
    for (const auto& [beat, bpm] : c.before) EXPECT_EQ(clipBpmBefore(clip, beat), bpm) << c.name << " " << beat;
  }
}

TEST(BpmLine, ClipTempoFromTheAudiosTempoChangesAndCanvasStarts) {
  struct Case {
    const char* name;
    bool canvas;
    bool manual;
    double mixBpm;  // of the first clip
    std::vector<BpmPoint> line;
  };
  const Case cases[] = {
      // m1 (0 to 64) runs to m2's start at 48: its changes at 0, 8 and 16 s play at beats 0, 16
      // and 32. m2 (48 to 112, 128 bpm) has its change at 3.75 s (source beat 8) at beat 56 and runs to its end.
      {"tempo changes", false, false, -1,
       {{0, 120}, {16, 126}, {32, 132}, {48, 132}, {48, 128}, {56, 130}, {112, 130}}},
      // m1's changes scaled by 150 / 120.
      {"scaled tempo changes", false, false, 150,
       {{0, 150}, {16, 157.5}, {32, 165}, {48, 165}, {48, 128}, {56, 130}, {112, 130}}},
      {"manual mode", false, true, -1, {{0, 128}, {112, 128}}},
      // Clips without tempo changes start at their audio's bpm: j1 at 0, j2 at 32 (ending at 48).
      {"canvas mode", true, false, -1, {{0, 100}, {32, 140}, {48, 140}}},
      {"canvas in manual mode", true, true, -1, {{0, 140}, {48, 140}}},
  };
  for (const Case& c : cases) {
    ProjectRecords records;
    records.project()["mixBpmManualMode"] = c.manual;
    if (c.canvas) {
      records.project()["isCanvasMode"] = true;
      records.addAudio("s1", {.bpm = 100, .beats = 16});
      records.addAudio("s2", {.bpm = 140, .beats = 16});
      records.addJingle("j1", "jm1", "s1", {.channel = 0});
      records.addJingle("j2", "jm2", "s2", {.channel = 0});
      records.record(model::Table::mixData, "jm2")["absolutePosition"] = 32;
    } else {
      records.addAudio("a1", {.bpm = 120, .beats = 64, .bpmLine = {{0, 0, 120}, {8, 16, 126}, {16, 32, 132}}});
      records.addAudio("a2", {.bpm = 128, .beats = 64, .bpmLine = {{0, 0, 128}, {3.75, 8, 130}}});
      records.addMixTrack("m1", "a1", {.startCue = 0.0, .endCue = 48.0, .mixBpm = c.mixBpm});
      records.addMixTrack("m2", "a2", {.startCue = 0.0, .endCue = 48.0});
    }
    EXPECT_EQ(passed(records)->bpmLine(), c.line) << c.name;
  }
}

TEST(BpmLine, FixedModeFallsBackToTheClipsAudioRecordBpm) {
  struct Case {
    double start;
    double end;
    std::vector<BpmPoint> line;
  };
  // m1's audio record says 100 bpm, its single tempo change 90 and its mixBpm 110: the record's
  // bpm is taken. m2's record says 140. The automation and the transition add nothing.
  for (const Case& c : {Case{-1, -1, {{0, 100}, {112, 140}}}, Case{-1, 130, {{0, 100}, {112, 130}}},
                        Case{90, -1, {{0, 90}, {112, 140}}}}) {
    ProjectRecords records;
    records.project()["mixBpmFixedMode"] = true;
    records.project()["mixBpmStart"] = c.start;
    records.project()["mixBpmEnd"] = c.end;
    records.addAudio("a1", {.bpm = 100, .beats = 64, .bpmLine = {{0, 0, 90}}});
    records.addAudio("a2", {.bpm = 140, .beats = 64});
    records.addMixTrack("m1", "a1", {.startCue = 0.0, .endCue = 48.0, .mixBpm = 110});
    records.addMixTrack("m2", "a2", {.startCue = 0.0, .endCue = 48.0});
    records.addTransition("t", "m1", 16)["bpmLinePos"] = 0.5;
    records.addAutomation("bpm1", "m1", "bpm", {{8, 70}});
    EXPECT_EQ(passed(records)->bpmLine(), c.line) << c.start << " " << c.end;
  }

  // Without clips an unset tempo stays unset; the engine plays those beats at 120 bpm.
  ProjectRecords records;
  records.project()["trackOffset"] = 8;
  records.project()["mixBpmFixedMode"] = true;
  const auto mix = passed(records);
  EXPECT_EQ(mix->bpmLine(), (std::vector<BpmPoint>{{0, -1}, {8, -1}}));
  ASSERT_EQ(mix->beatMap().entries.size(), 8u);
  EXPECT_EQ(mix->beatMap().entries[7], (BeatEntry{3.5, 0.5, true}));
  EXPECT_TRUE(reported(
      *mix, "the mix plays at a tempo that is not a positive number; the engine plays those beats at 120 bpm"));
}

TEST(BpmLine, BpmAutomationLimitsInCanvasAndLegacyMode) {
  struct Case {
    const char* name;
    bool canvas;
    bool legacy;
    std::vector<BpmPoint> line;
  };
  // Two 16-beat clips with cues 0 and 12; the first has automation points at 4, 20, 31, 32 and
  // 40, the second (the last) at 4, 16 and 20 of its own beats.
  const Case cases[] = {
      // Canvas: the first clip (0 to 16) is limited by the second's start at 32; the second (32 to
      // 48) by its end, its point at 48 passing as it does not lie past the mix.
      {"canvas", true, false, {{0, 110}, {4, 110}, {20, 115}, {31, 118}, {36, 90}, {48, 95}}},
      // Legacy points end at each clip's end cue: 0 + 12 and 32 + 12.
      {"canvas with legacy points", true, true, {{0, 110}, {4, 110}, {36, 90}, {48, 95}}},
      // Normal mode: the clips play 0 to 16 and 12 to 28, limits 12 and 24, the mix ending at 28.
      {"normal", false, false, {{0, 110}, {4, 110}, {16, 90}, {28, 95}}},
      {"normal with legacy points", false, true, {{0, 110}, {4, 110}, {16, 90}, {28, 95}}},
  };
  for (const Case& c : cases) {
    ProjectRecords records;
    records.project()["isCanvasMode"] = c.canvas;
    records.project()["useLegacyBpmPointBehavior"] = c.legacy;
    records.addAudio("s1", {.bpm = 120, .beats = 16});
    records.addAudio("s2", {.bpm = 100, .beats = 16});
    const fixtures::TrackShape shape{.startCue = 0.0, .endCue = 12.0, .channel = 0};
    if (c.canvas) {
      records.addJingle("j1", "jm1", "s1", shape);
      records.addJingle("j2", "jm2", "s2", shape);
      records.record(model::Table::mixData, "jm2")["absolutePosition"] = 32;
    } else {
      records.addMixTrack("jm1", "s1", shape);
      records.addMixTrack("jm2", "s2", shape);
    }
    records.addAutomation("bpm1", "jm1", "bpm", {{4, 110}, {20, 115}, {31, 118}, {32, 125}, {40, 130}});
    records.addAutomation("bpm2", "jm2", "bpm", {{4, 90}, {16, 95}, {20, 99}});
    EXPECT_EQ(passed(records)->bpmLine(), c.line) << c.name;
  }
}

TEST(BpmLine, DisabledTransitionsStepFromOneClipToTheNext) {
  struct Case {
    const char* name;
    double secondStartCue;
    bool manual;
    std::vector<BpmPoint> line;
  };
  // m1 (mixBpm 125) ends at 64; m2 (128 bpm) starts at 48 minus its start cue.
  const Case cases[] = {
      {"the next clip starts first", 8, false, {{0, 125}, {40, 125}, {64, 128}, {104, 128}}},
      {"the next clip starts later", -20, false, {{0, 125}, {64, 125}, {68, 128}, {132, 128}}},
      {"manual mode", 8, true, {{0, 128}, {104, 128}}},
  };
  for (const Case& c : cases) {
    ProjectRecords records = handover({.bpm = 120}, {.bpm = 128}, c.secondStartCue);
    records.project()["mixBpmManualMode"] = c.manual;
    records.record(model::Table::mixData, "m1")["mixBpm"] = 125;
    transitionOf(records)["isDisabled"] = true;
    EXPECT_EQ(passed(records)->bpmLine(), c.line) << c.name;
  }
}

TEST(BpmLine, TransitionsThatDoNotSyncTemposJumpAtTheirSplit) {
  struct Case {
    int split;
    bool manual;
    std::vector<BpmPoint> line;
  };
  // p = 48 (m1's end cue), f = 64. m1's changes at 10 and 27 s play at beats 20 and 54; m2 plays
  // its source beat 8 at beat 48, so its changes at 7.5 and 15 s (source beats 16 and 32) play at
  // 56 and 72, and its tempo at 48 is 130 (halfway from 128 to 132), at 64 134. m2 runs to 104.
  const Case cases[] = {
      // Split 0 reads as 1: g = m2's start, 48. m1's change at beat 0 is not after its start.
      {0, false, {{0, 124}, {20, 124}, {48, 124}, {48, 130}, {56, 132}, {64, 134}, {72, 136}, {104, 136}}},
      // g = 48 + round(16 / 2) = 56: m1's tempo at 56 is its change at 54.
      {2, false, {{0, 124}, {20, 124}, {48, 124}, {54, 130}, {56, 130}, {56, 132}, {64, 134}, {72, 136}, {104, 136}}},
      // g = f = 64.
      {3, false, {{0, 124}, {20, 124}, {48, 124}, {54, 130}, {64, 130}, {64, 134}, {72, 136}, {104, 136}}},
      // Manual mode jumps from m1's bpm (120) to m2's (128) at g, holding m1's from p when g > p.
      {0, true, {{0, 120}, {48, 120}, {48, 128}, {64, 128}, {104, 128}}},
      {2, true, {{0, 120}, {48, 120}, {56, 120}, {56, 128}, {64, 128}, {104, 128}}},
      {3, true, {{0, 120}, {48, 120}, {64, 120}, {64, 128}, {104, 128}}},
  };
  for (const Case& c : cases) {
    ProjectRecords records =
        handover({.bpm = 120, .beats = 64, .bpmLine = {{0, 0, 120}, {10, 20, 124}, {27, 54, 130}}},
                 {.bpm = 128, .beats = 64, .bpmLine = {{0, 0, 128}, {7.5, 16, 132}, {15, 32, 136}}});
    records.project()["mixBpmManualMode"] = c.manual;
    transitionOf(records)["bpmLineMode"] = 2;
    transitionOf(records)["bpmLineNoSyncSplit"] = c.split;
    EXPECT_EQ(passed(records, 2)->bpmLine(), c.line) << c.split << " " << c.manual;
  }
}

TEST(BpmLine, TempoRampsWithoutAudioTempoChanges) {
  struct Case {
    const char* name;
    int version;
    double tempoMultiplier;
    double position;
    double nextBpm;
    std::vector<BpmPoint> line;
  };
  // m1 plays 120 bpm; m2 starts at g = 48. The ramp's centre is 48 + 16 x position, its half
  // length 16 x 0.5 x 0.5 = 4.
  const Case cases[] = {
      // Projects before version 2 ramp without a tempo factor: 52 to 60.
      {"version 1", 1, 2, 0.5, 128, {{0, 120}, {52, 120}, {60, 128}, {104, 128}}},
      {"factor 1", 2, 1, 0.5, 128, {{0, 120}, {52, 120}, {60, 128}, {104, 128}}},
      // m1's tempo doubles at g and holds to the ramp's start.
      {"factor 2", 2, 2, 0.5, 128, {{0, 120}, {48, 120}, {48, 240}, {52, 240}, {60, 128}, {104, 128}}},
      // Best fit of 120 against 64 is 0.5 (60 bpm, 6 % off); the ramp (48 to 56) starts at g.
      {"best fit", 2, -1, 0.25, 64, {{0, 120}, {48, 120}, {48, 60}, {56, 64}, {104, 64}}},
  };
  for (const Case& c : cases) {
    ProjectRecords records = handover({.bpm = 120}, {.bpm = c.nextBpm});
    records.project()["mixProjectVersion"] = c.version;
    transitionOf(records)["tempoMultiplier"] = c.tempoMultiplier;
    transitionOf(records)["bpmLinePos"] = c.position;
    EXPECT_EQ(passed(records, 2)->bpmLine(), c.line) << c.name;
  }
}

TEST(BpmLine, TempoRampsWithAFactorInterpolateTheAudiosTempoChanges) {
  struct Case {
    const char* name;
    std::vector<model::BpmPoint> changes;
    double mixBpm;
    double position;
    std::vector<BpmPoint> line;
  };
  // Factor 2 from m2's start (g = 48): m1 plays source beat 48 + j / 2 at mix beat 48 + j. The
  // ramp's half length is 16 x 0.25 x 0.5 = 2 around 48 + 16 x position.
  const std::vector<model::BpmPoint> aroundG = {{0, 0, 120}, {10, 20, 124}, {25, 50, 130}, {27, 54, 136}};
  const Case cases[] = {
      // The changes play at beats 0, 20, 52 and 60, scaled by 150 / 120: 150, 155, 162.5, 170.
      // At g: 155 + 7.5 x 28 / 32 = 161.5625; the ramp (54 to 58) starts at 162.5 + 7.5 x 2 / 8.
      {"changes around g", aroundG, 150, 0.5,
       {{0, 150}, {20, 155}, {48, 161.5625}, {48, 323.125}, {52, 325}, {54, 328.75}, {58, 128}, {104, 128}}},
      // The ramp (50 to 54) starts at 155 + 7.5 x 30 / 32 = 162.03125 between the mix beats of the
      // changes, not at m1's tempo at its source beat 49.
      {"ramp start between changes", aroundG, 150, 0.25,
       {{0, 150}, {20, 155}, {48, 161.5625}, {48, 323.125}, {50, 324.0625}, {54, 128}, {104, 128}}},
      // No change after g: its tempo is the last change's.
      {"changes before g", {{0, 0, 120}, {10, 20, 124}}, -1, 0.5,
       {{0, 120}, {20, 124}, {48, 124}, {48, 248}, {54, 248}, {58, 128}, {104, 128}}},
  };
  for (const Case& c : cases) {
    ProjectRecords records = handover({.bpm = 120, .beats = 64, .bpmLine = c.changes}, {.bpm = 128});
    records.project()["mixProjectVersion"] = 2;
    records.record(model::Table::mixData, "m1")["mixBpm"] = c.mixBpm;
    transitionOf(records)["tempoMultiplier"] = 2;
    transitionOf(records)["bpmLinePos"] = c.position;
    transitionOf(records)["bpmLineLen"] = 0.25;
    EXPECT_EQ(passed(records, 2)->bpmLine(), c.line) << c.name;
  }
}

TEST(BpmLine, ALineWithoutPointsIsCompletedToTheMixLength) {
  struct Case {
    const char* name;
    ProjectRecords records;
    double mixLength;
  };
  Case cases[] = {{"no clips", {}, 16}, {"no clips, no length", {}, 0}, {"canvas without main-lane clips", {}, 16}};
  cases[0].records.project()["trackOffset"] = 16;
  cases[2].records.project()["isCanvasMode"] = true;
  cases[2].records.addAudio("s", {.beats = 16});
  cases[2].records.addJingle("j", "jm", "s", {.channel = 1});
  for (const Case& c : cases) {
    const auto mix = passed(c.records);
    EXPECT_EQ(mix->mixLength(), c.mixLength) << c.name;
    EXPECT_EQ(mix->bpmLine(), (std::vector<BpmPoint>{{0, 120}, {c.mixLength, 120}})) << c.name;
    ASSERT_EQ(mix->beatMap().entries.size(), static_cast<std::size_t>(c.mixLength)) << c.name;
    for (std::size_t i = 0; i < mix->beatMap().entries.size(); ++i) {
      EXPECT_EQ(mix->beatMap().entries[i], (BeatEntry{i * 0.5, 0.5, true})) << c.name << " " << i;
    }
  }
}

TEST(BpmLine, TheRebuildSeesTheOldMapOnlyUpToTheNewBeatCount) {
  // A 10-second unquantized clip under a fixed line.
  const auto unquantized = [](double bpm, int grooveSetting) {
    ProjectRecords records;
    records.project()["mixBpmFixedMode"] = true;
    records.project()["mixBpmStart"] = bpm;
    records.project()["mixBpmEnd"] = bpm;
    records.addAudio("a", {.beats = 64})["beatQuantize"] = false;
    json& track = records.addMixTrack("m", "a");
    track["unquantizedEndTime"] = 10;
    track["BPMFollowsGroove"] = grooveSetting;
    return records;
  };
  // At 60 bpm, not following the groove: pass 1 counts 20 beats of 0.5 s (no map yet) and maps
  // them at 1 s; pass 2 counts 10 such beats and cuts the map to them.
  const ProjectRecords slow = unquantized(60, 1);
  for (const auto& [passes, count] : {std::pair{1, 20u}, std::pair{2, 10u}}) {
    const auto mix = passed(slow, passes);
    EXPECT_FALSE(mix->beatCountOverridden());
    ASSERT_EQ(mix->beatMap().entries.size(), count) << passes;
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(mix->beatMap().entries[i], (BeatEntry{i * 1.0, 1, true})) << i;
    EXPECT_EQ(mix->beatMap().endSeconds, count * 1.0);
  }
  // At 120.5 bpm, following the groove: pass 1 again counts 20 beats, but while the map is rebuilt
  // its 20 beats lie inside the new count and outside the old (empty) map, so they have no length,
  // claim nothing and take the line's 60 / 120.5 s (a claimed 0.5 s beat, within 1 % of the line,
  // would keep 0.5 s).
  const auto mix = passed(unquantized(120.5, 0), 1);
  ASSERT_EQ(mix->beatMap().entries.size(), 20u);
  for (std::size_t i = 0; i < 20; ++i) {
    EXPECT_NEAR(mix->beatMap().entries[i].duration, 60 / 120.5, 1e-12) << i;
    EXPECT_NEAR(mix->beatMap().entries[i].seconds, i * 60 / 120.5, 1e-9) << i;
  }
}

TEST(BpmLine, SteppedBeatsScaleTheirClipsTempo) {
  struct Case {
    double tempoMultiplier;
    double nextBpm;
    double beat;
    double duration;
  };
  // From m2's start (48) m1 is stretched by the factor; the ramp runs from 52 to 60.
  const Case cases[] = {
      // Before the stretch m1's 0.5 s beats play at its own tempo, the line's.
      {2, 250, 40, 0.5},
      // Factor 2: beats of 0.25 s that make two steps of one clip beat: 120 x 2 = 240, the line's
      // tempo at 50, so they keep 0.25 s (without the steps: 60 / (240 x 2)).
      {2, 250, 50, 0.25},
      // The line at 56 is 245, 2 % above 240: 60 / 245.
      {2, 250, 56, 60 / 245.0},
      // Factor 0.5: 1-second steps of two clip beats: 120 / 2 = 60, the line's tempo at 50.
      {0.5, 60, 50, 1},
  };
  for (const Case& c : cases) {
    ProjectRecords records = handover({.bpm = 120}, {.bpm = c.nextBpm});
    records.project()["mixProjectVersion"] = 2;
    transitionOf(records)["tempoMultiplier"] = c.tempoMultiplier;
    transitionOf(records)["bpmLinePos"] = 0.5;
    const auto mix = passed(records, 2);
    EXPECT_NEAR(mix->beatMap().entries.at(static_cast<std::size_t>(c.beat)).duration, c.duration, 1e-12)
        << c.tempoMultiplier << " " << c.beat;
  }
}

TEST(BpmLine, SkippedSourceBeatsPlayAtTheLinesTempo) {
  struct Case {
    int grooveSetting;
    double plain;  // beat 20: a mix map entry of 0.6 s
  };
  // Under a 120 bpm line: a 0.6 s beat (100 bpm) following the groove keeps its length (its clip's
  // tempo is the line's). A skipped beat takes its own tempo as its clip's and is scaled to the
  // line, also when it lies within 1 % of it: beats 10 (0.6 s) and 30 (0.502 s, 119.5 bpm) last 0.5 s.
  for (const Case& c : {Case{0, 0.6}, Case{2, 0.6}, Case{1, 0.5}}) {
    ProjectRecords records;
    records.addAudio("a", {.bpm = 120, .beats = 64});
    json& track = records.addMixTrack("m", "a", {.startCue = 0.0, .endCue = 48.0});
    track["BPMFollowsGroove"] = c.grooveSetting;
    track["mixMap"][10] = {{"time", 5.0}, {"duration", 0.6}, {"trackBeatIx", -400}};
    track["mixMap"][20] = {{"time", 10.0}, {"duration", 0.6}, {"trackBeatIx", 20}};
    track["mixMap"][30] = {{"time", 15.0}, {"duration", 0.502}, {"trackBeatIx", -400}};
    const auto mix = passed(records);
    EXPECT_EQ(mix->bpmLine(), (std::vector<BpmPoint>{{0, 120}, {64, 120}}));
    for (const auto& [beat, duration] :
         {std::pair{10, 0.5}, std::pair{20, c.plain}, std::pair{30, 0.5}, std::pair{11, 0.5}}) {
      EXPECT_NEAR(mix->beatMap().entries.at(beat).duration, duration, 1e-12) << c.grooveSetting << " " << beat;
    }
  }
}

TEST(BpmLine, BeatsOfALineWithoutTempoAreReportedOnceAndNotMapped) {
  struct Case {
    double mixLength;
    bool missing;
  };
  // The line's two points lie less than 0.001 beats apart: the walk finds no segment to start on.
  for (const Case& c : {Case{0.0005, true}, Case{0.002, false}}) {
    ProjectRecords records;
    records.project()["trackOffset"] = c.mixLength;
    const auto mix = passed(records, 3);
    EXPECT_EQ(mix->bpmLine(), (std::vector<BpmPoint>{{0, 120}, {c.mixLength, 120}}));
    EXPECT_EQ(timesReported(*mix, bpmDataMissing), c.missing ? 1u : 0u) << c.mixLength;
    ASSERT_EQ(mix->beatMap().entries.size(), 1u);
    EXPECT_EQ(mix->beatMap().entries[0], (c.missing ? BeatEntry{} : BeatEntry{0, 0.5, true})) << c.mixLength;
    EXPECT_EQ(mix->beatMap().endSeconds, c.missing ? 0.0 : 0.5);
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::timeline::runtime
