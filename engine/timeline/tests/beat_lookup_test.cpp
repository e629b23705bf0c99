// The clip beat lookup: what source audio one beat of a clip plays, for unquantized clips, sample
// clips with plans, transitions that repeat beats, cue starts and tempos that do not sync, and
// track effects that remap beats.
#include <gtest/gtest.h>

#include "engine/timeline/tests/timeline_test_support.h"

namespace tessaro::audio_engine::timeline::runtime {
namespace {

BeatPlayData data(double time, double duration, std::int32_t sourceBeat) {
  BeatPlayData result;
  result.time = time;
  result.duration = duration;
  result.sourceBeat = sourceBeat;
  return result;
}

ProjectRecords handover(const json& items = json::array()) {
  ProjectRecords records;
  records.addAudio("a", {.beats = 64});
  records.addAudio("b", {.beats = 64});
  records.addMixTrack("A", "a", {.startCue = 0.0, .endCue = 40.0});
  records.addMixTrack("B", "b", {.startCue = 8.0, .endCue = 56.0});
  records.addTransition("AB", "A", 16, items);
  return records;
}

TEST(BeatLookup, UnquantizedClipsSumTheMixBeatLengths) {
  ProjectRecords records;
  records.project()["mixBpmFixedMode"] = true;
  records.project()["mixBpmStart"] = 90;
  records.project()["mixBpmEnd"] = 150;
  json& audio = records.addAudio("a", {.beats = 64});
  audio["beatQuantize"] = false;
  records.addMixTrack("m", "a")["unquantizedStartTime"] = 1.0;
  const auto mix = passed(records, 2);
  const ClipTimeline& clip = clipOf(*mix, "m");
  const auto beat = clip.getBeat(2.5, false, ScratchAudio::clip);
  ASSERT_TRUE(beat);
  const double start = 1.0 + mix->secondsPerBeatAt(0) + mix->secondsPerBeatAt(1) + mix->secondsPerBeatAt(2);
  EXPECT_EQ(*beat, data(start, mix->secondsPerBeatAt(3), BeatPlayData::unquantizedPosition));
  // The map alone still answers from the mix map.
  EXPECT_EQ(clip.getBeat(2, true, ScratchAudio::clip), data(1.0, 0.5, 2));
  // Past the audio's end: the end, silent.
  EXPECT_EQ(clip.getBeat(500, false, ScratchAudio::clip), data(32, 0, BeatPlayData::unquantizedPosition));
}

TEST(BeatLookup, SampleClipPlansAndTheirEnd) {
  ProjectRecords records;
  records.project()["mixProjectVersion"] = 2;
  records.addAudio("main", {.beats = 64});
  records.addMixTrack("m", "main", {.startCue = 0.0, .endCue = 48.0});
  records.addAudio("fast", {.bpm = 240, .beats = 17});
  records.addJingle("j", "jm", "fast");
  const auto mix = passed(records, 2);
  const ClipTimeline& clip = clipOf(*mix, "j");
  // Eight two-beat steps; the seventeenth source beat makes no step of its own.
  ASSERT_EQ(clip.samplePlan()->size(), 8u);
  const auto planned = clip.getBeat(7, false, ScratchAudio::clip);
  ASSERT_TRUE(planned);
  EXPECT_EQ(planned->time, 3.5);
  EXPECT_EQ(planned->stepBeat, 14.0);
  // The map alone carries the plan's marks.
  const auto mapped = clip.getBeat(7, true, ScratchAudio::clip);
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->stepBeat, 14.0);
  EXPECT_EQ(mapped->stepBeats, 2);
  // Inside its beats but past the plan: the end of the audio, silent.
  EXPECT_EQ(clip.getBeat(10, false, ScratchAudio::clip), data(17 * 0.25, 0, 17));
}

TEST(BeatLookup, TransitionRemapsOfBothSides) {
  const auto mix = passed(handover(json::array({effectItem("AE_BeatRepeatOut"), effectItem("AE_CueStart")})));
  const ClipTimeline& a = clipOf(*mix, "A");
  const ClipTimeline& b = clipOf(*mix, "B");
  // A one-beat repeat from the transition's centre (clip beat 48) on.
  EXPECT_EQ(a.getBeat(47, false, ScratchAudio::clip), data(23.5, 0.5, 47));
  EXPECT_EQ(a.getBeat(48, false, ScratchAudio::clip), data(24, 0.5, 48));
  EXPECT_EQ(a.getBeat(51, false, ScratchAudio::clip), data(24, 0.5, 48));
  // The cue start: B's beats before the centre (its clip beat 15) jump to the beat after it.
  EXPECT_EQ(b.getBeat(6, false, ScratchAudio::clip), data(8, 0.5, 16));
  EXPECT_EQ(b.getBeat(7, false, ScratchAudio::clip), data(8, 0.5, 16));
  EXPECT_EQ(b.getBeat(8, false, ScratchAudio::clip), data(8, 0.5, 16));
  EXPECT_EQ(b.getBeat(9, false, ScratchAudio::clip), data(8.5, 0.5, 17));
  // Earlier beats would be silent, which plays the clip's own beats instead.
  EXPECT_EQ(b.getBeat(2, false, ScratchAudio::clip), data(5, 0.5, 10));
}

TEST(BeatLookup, NoSyncTransitionsRunPastTheMappedBeatsAtTheMixClock) {
  ProjectRecords records = handover();
  records.project()["mixBpmFixedMode"] = true;
  records.project()["mixBpmStart"] = 100;
  records.project()["mixBpmEnd"] = 100;
  records.record(model::Table::autoEffects, "AB")["bpmLineMode"] = 2;
  const auto mix = passed(records, 3);
  const ClipTimeline& a = clipOf(*mix, "A");
  // The split lies 8 beats into the transition: from A's clip beat 48 on the source runs on at
  // the mix's 0.6 s beats.
  const auto after = a.getBeat(50, false, ScratchAudio::clip);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->sourceBeat, BeatPlayData::pastNoSyncBeats);
  EXPECT_DOUBLE_EQ(after->time, 24 + 2 * 0.6);
  EXPECT_DOUBLE_EQ(after->duration, 0.6);
  // Past the audio's end the time stops there.
  EXPECT_EQ(a.getBeat(120, false, ScratchAudio::clip), data(32, 0, BeatPlayData::pastNoSyncBeats));
  // B's beats before its split step back from the split's source time at the mix clock.
  const ClipTimeline& b = clipOf(*mix, "B");
  const auto before = b.getBeat(6, false, ScratchAudio::clip);
  ASSERT_TRUE(before);
  EXPECT_EQ(before->sourceBeat, BeatPlayData::pastNoSyncBeats);
  EXPECT_DOUBLE_EQ(before->time, 8 - 2 * 0.6);
  EXPECT_DOUBLE_EQ(before->duration, 0.6);
}

TEST(BeatLookup, TrackEffectRemapsAndTheirReports) {
  ProjectRecords records = handover();
  records.addTrackEffect("scratch", "B", 20, 4, json::array({effectItem("AE_ScratchBabyE")}));
  records.addTrackEffect("repeat", "B", 30, 4, json::array({effectItem("AE_BeatRepeatOut")}));
  const auto mix = passed(records);
  const ClipTimeline& b = clipOf(*mix, "B");
  // Clip beat 21 (mix beat 61) lies in the scratch: the clip's own audio plays there, the scratch
  // renders apart; asked for the scratch's audio it follows the scratch clock.
  EXPECT_EQ(b.getBeat(13, false, ScratchAudio::clip), data(10.5, 0.5, 21));
  const auto scratched = b.getBeat(13, false, ScratchAudio::scratch);
  ASSERT_TRUE(scratched);
  EXPECT_EQ(scratched->time, 0.5);
  EXPECT_EQ(scratched->duration, 0.5);
  EXPECT_EQ(scratched->sourceBeat, 21);
  EXPECT_EQ(scratched->scratchSeed, 50);
  EXPECT_EQ(scratched->baseTime, 10.5);
  EXPECT_EQ(scratched->baseDuration, 0.5);
  const std::string report = "an effect block with AE_BeatRepeatOut remaps beats; getBeat ignores it";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(b.getBeat(23, false, ScratchAudio::clip), data(15.5, 0.5, 31));
  int count = 0;
  for (const std::string& text : mix->diagnostics()) count += text == report;
  EXPECT_EQ(count, 1);
}

}  // namespace
}  // namespace tessaro::audio_engine::timeline::runtime
