// Clip positions and lengths: start offsets, cue beats, lengths with and without transitions,
// lead-ins of transitions whose tempos do not sync, silent tails and no-sync ranges.
#include <gtest/gtest.h>

#include "engine/timeline/tests/timeline_test_support.h"

namespace tessaro::audio_engine::timeline::runtime {
namespace {

// Three mix tracks of 64 beats with cues at 8 and 56 (the first at 0 and 56) and 16-beat
// transitions between them.
ProjectRecords threeTracks(double audioBpm = 120) {
  ProjectRecords records;
  for (const char* key : {"A", "B", "C"}) {
    const std::string audio = std::string("audio") + key;
    records.addAudio(audio, {.bpm = audioBpm, .beats = 64});
    records.addMixTrack(key, audio, {.startCue = key[0] == 'A' ? 0.0 : 8.0, .endCue = 56.0});
  }
  records.addTransition("AB", "A", 16);
  records.addTransition("BC", "B", 16);
  return records;
}

TEST(ClipPositions, LayoutOfTracksWithTransitions) {
  const auto mix = passed(threeTracks());
  const ClipTimeline& a = clipOf(*mix, "A");
  const ClipTimeline& b = clipOf(*mix, "B");
  const ClipTimeline& c = clipOf(*mix, "C");
  struct Expected {
    const ClipTimeline* clip;
    double startOffset;
    double cue0;
    double cue1;
    double start;
    double length;
    std::int32_t lane;
  };
  for (const Expected& e : {Expected{&a, 0, 0, 56, 0, 72, 0}, Expected{&b, 8, 0, 48, 56, 64, 1},
                            Expected{&c, 8, 0, 48, 104, 56, 0}}) {
    EXPECT_EQ(e.clip->startOffset(), e.startOffset) << e.clip->key();
    EXPECT_EQ(e.clip->cueBeat(0), e.cue0) << e.clip->key();
    EXPECT_EQ(e.clip->cueBeat(1), e.cue1) << e.clip->key();
    EXPECT_EQ(e.clip->startBeat, e.start) << e.clip->key();
    EXPECT_EQ(e.clip->lengthInBeats(), e.length) << e.clip->key();
    EXPECT_EQ(e.clip->lane, e.lane) << e.clip->key();
  }
  EXPECT_EQ(mix->mixLength(), 160.0);
  EXPECT_EQ(b.startCueTime(), 8.0);
  EXPECT_EQ(a.startCueTime(), 0.0);
  EXPECT_EQ(c.silentTail(), 0.0);
  EXPECT_EQ(c.audibleLength(), 56.0);
  EXPECT_EQ(b.medianBeatSeconds(), 0.5);
}

TEST(ClipPositions, DisabledStartTransitions) {
  ProjectRecords records = threeTracks();
  records.addAudio("audioD", {.beats = 64});
  records.addMixTrack("D", "audioD", {.startCue = 40.0, .endCue = 56.0});
  records.addTransition("CD", "C", 16);
  records.record(model::Table::autoEffects, "AB")["isDisabled"] = true;
  records.record(model::Table::autoEffects, "CD")["isDisabled"] = true;
  const auto mix = passed(records);
  // The second clip of the list starts at its own beat 0 when its start transition is disabled.
  EXPECT_EQ(clipOf(*mix, "B").startOffset(), 0.0);
  EXPECT_EQ(clipOf(*mix, "B").cueBeat(0), 8.0);
  // D follows C, whose start transition is enabled: its cue 0 less C's cue span minus its duration.
  EXPECT_EQ(clipOf(*mix, "D").startOffset(), 40.0 - (48.0 - 0.0 - 16.0));
  // A disabled incoming side starts at its clip's beat 0.
  EXPECT_EQ(clipOf(*mix, "B").startTransition->startInClip(), 0.0);
}

TEST(ClipPositions, WithoutStartTransitionCueZeroCountsAsZero) {
  ProjectRecords records;
  records.addAudio("a", {.beats = 64});
  records.addMixTrack("m", "a", {.startCue = 20.0, .endCue = 40.0});
  records.addJingle("j", "jm", "a", {.startCue = std::nullopt, .endCue = std::nullopt});
  const auto mix = passed(records);
  const ClipTimeline& track = clipOf(*mix, "m");
  EXPECT_EQ(track.startOffset(), 0.0);
  EXPECT_EQ(track.cueBeat(0), 0.0);
  EXPECT_EQ(track.preStartBeats(), 0.0);
  // A sample clip without cues: cue 1 is its last beat.
  const ClipTimeline& sample = clipOf(*mix, "j");
  EXPECT_TRUE(sample.cues.empty());
  EXPECT_EQ(sample.cueBeat(1), sample.beatCount() - 1.0);
  EXPECT_EQ(sample.cueBeat(1), 64.0);
}

TEST(ClipPositions, NoSyncLeadInIsLimitedByThePreviousClipOnItsLane) {
  // The sources run at 100 bpm under a fixed 120 bpm mix. Into C the split lies 8 beats after the
  // cue at 8: 16 source beats (9.6 s) need 20 mix beats, four more than cue and split give; into B
  // (a 46-beat transition, split 23) 31 source beats need 38 mix beats: 7 more.
  ProjectRecords records = threeTracks(100);
  records.project()["mixBpmFixedMode"] = true;
  records.project()["mixBpmStart"] = 120;
  records.project()["mixBpmEnd"] = 120;
  records.record(model::Table::autoEffects, "AB")["bpmLineMode"] = 2;
  records.record(model::Table::autoEffects, "BC")["bpmLineMode"] = 2;
  records.record(model::Table::autoEffects, "AB")["duration"] = 46;
  const auto mix = passed(records, 2);
  const ClipTimeline& a = clipOf(*mix, "A");
  const ClipTimeline& b = clipOf(*mix, "B");
  const ClipTimeline& c = clipOf(*mix, "C");
  EXPECT_EQ(b.leadIn(), 7.0);
  // A ends two beats before C starts.
  EXPECT_EQ(c.startBeat - (a.startBeat + a.lengthInBeats()), 2.0);
  EXPECT_EQ(c.leadIn(), 2.0);
  EXPECT_EQ(a.leadIn(), 0.0);
}

TEST(ClipPositions, NonSyncRangesOfALinkedSampleClip) {
  ProjectRecords records = threeTracks();
  records.record(model::Table::autoEffects, "AB")["bpmLineMode"] = 2;
  records.record(model::Table::autoEffects, "BC")["bpmLineMode"] = 2;
  records.record(model::Table::mixData, "B")["cueData"]["systemCuePoints"].push_back(
      {{"beat", 20}, {"type", 4}, {"cueKey", "B/jingle"}});
  records.addJingle("j", "jm", "audioA");
  records.record(model::Table::mixData, "jm")["linkMixRecordKey"] = "B";
  records.record(model::Table::mixData, "jm")["linkMixRecordCueKey"] = "B/jingle";
  const auto mix = passed(records, 2);
  const ClipTimeline& b = clipOf(*mix, "B");
  EXPECT_EQ(clipOf(*mix, "j").startBeat, 56 - 8 + 20);
  EXPECT_EQ(mix->linkedClip(clipOf(*mix, "j")), &b);
  const NonSyncRanges ranges = clipOf(*mix, "j").nonSyncRanges();
  ASSERT_EQ(ranges.count, 2u);
  EXPECT_EQ(ranges.ranges[0], (BeatSpan{b.startBeat - b.leadIn(), b.startTransition->anchorMixBeat() + 8}));
  EXPECT_EQ(ranges.ranges[1], (BeatSpan{b.endTransition->anchorMixBeat() + 8, b.startBeat + b.lengthInBeats()}));
  EXPECT_EQ(ranges.ranges[1], (BeatSpan{112, 120}));
  // Main clips are linked to nothing.
  EXPECT_EQ(clipOf(*mix, "A").nonSyncRanges().count, 0u);
}

}  // namespace
}  // namespace tessaro::audio_engine::timeline::runtime
