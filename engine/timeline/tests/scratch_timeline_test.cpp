// The scratch view of a clip: scratch segments and source points.
#include "engine/timeline/clips/scratch_timeline.h"

#include <gtest/gtest.h>

#include "engine/timeline/tests/timeline_test_support.h"

namespace tessaro::audio_engine::timeline::runtime {
namespace {

// Source beats of 0.4 s from clip beat 0 to 15, except the missing ones; mix beats of 0.5 s.
ScratchTimeline view(std::vector<int> missing = {}) {
  // Source beats (0.4 s) and mix beats (0.5 s) differ on purpose in length, so an expected time
  // shows which of the two clocks produced it. With the start at 100 and no offset, clip beat 3 is
  // mix beat 103.
  ScratchTimeline timeline;
  timeline.startBeat = 100;
  timeline.startOffset = 0;
  timeline.secondsPerBeat = [](double) { return 0.5; };
  // The list is captured by value because the function object outlives this call.
  timeline.playData = [missing](double beat) -> std::optional<BeatPlayData> {
    // Truncation makes a fractional position share its beat's fate: with 5 missing, 5.5 has no
    // data either. Negative beats are turned away first, as -0.5 would truncate to 0.
    if (beat < 0 || beat > 15 || std::find(missing.begin(), missing.end(), static_cast<int>(beat)) != missing.end()) {
      return std::nullopt;
    }
    BeatPlayData data;
    data.time = beat * 0.4;
    data.duration = 0.4;
    data.sourceBeat = static_cast<std::int32_t>(beat);
    return data;
  };
  return timeline;
}

TEST(ScratchTimeline, SegmentsCoverTheSpanOfEachBeat) {
  const std::vector<ScratchSegment> segments = view().segments(3.5, 5.0, false);
  // Beats 3 and 4; the span's end at 5 is exclusive.
  ASSERT_EQ(segments.size(), 2u);
  const ScratchSegment& first = segments[0];
  EXPECT_EQ(first.beat, 3);
  EXPECT_EQ(first.mixBeat, 103.0);
  EXPECT_FALSE(first.noSource);
  EXPECT_DOUBLE_EQ(first.sourceStart, 1.2);
  EXPECT_DOUBLE_EQ(first.sourceEnd, 1.6);
  // The span enters beat 3 halfway: 1.2 + 0.5 * 0.4 = 1.4 s.
  EXPECT_DOUBLE_EQ(first.sourceFrom, 1.4);
  EXPECT_DOUBLE_EQ(first.sourceTo, 1.6);
  // The scratch clock starts at the beginning of the first beat, not at the span's start, so
  // scratchFrom is already 0.2.
  EXPECT_EQ(first.scratchStart, 0.0);
  EXPECT_DOUBLE_EQ(first.scratchEnd, 0.4);
  EXPECT_DOUBLE_EQ(first.scratchFrom, 0.2);
  EXPECT_DOUBLE_EQ(first.scratchTo, 0.4);
  EXPECT_EQ(segments[1].beat, 4);
  EXPECT_DOUBLE_EQ(segments[1].scratchStart, 0.4);
  EXPECT_DOUBLE_EQ(segments[1].sourceFrom, segments[1].sourceStart);
}

TEST(ScratchTimeline, ProfessionalScratchesRunAtTheMixTempoWithPreRoll) {
  const std::vector<ScratchSegment> professional = view().segments(-2, 2, true);
  // Beats -2 to 1. The two before the source begins are kept as segments marked noSource, one mix
  // beat long.
  ASSERT_EQ(professional.size(), 4u);
  EXPECT_TRUE(professional[0].noSource);
  EXPECT_TRUE(professional[1].noSource);
  EXPECT_EQ(professional[0].beat, -2);
  EXPECT_EQ(professional[0].sourceStart, 0.0);
  EXPECT_EQ(professional[0].sourceEnd, 0.5);
  EXPECT_FALSE(professional[2].noSource);
  // The scratch clock runs at the mix's 0.5 s beats.
  EXPECT_EQ(professional[3].scratchStart, 1.5);
  EXPECT_EQ(professional[3].scratchEnd, 2.0);
  const std::vector<ScratchSegment> classic = view().segments(-2, 2, false);
  // Without the professional flag the beats before 0 are dropped and the clock follows the source,
  // so two beats end at 2 * 0.4 = 0.8 s.
  ASSERT_EQ(classic.size(), 2u);
  EXPECT_EQ(classic[0].beat, 0);
  EXPECT_DOUBLE_EQ(classic[1].scratchEnd, 0.8);
}

TEST(ScratchTimeline, BeatsWithoutSourceLeaveGapsThatDoNotAdvanceTheClock) {
  const std::vector<ScratchSegment> segments = view({5}).segments(4, 7, false);
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0].beat, 4);
  EXPECT_EQ(segments[1].beat, 6);
  // Beat 6 follows beat 4 directly on the scratch clock, although a beat lies between them in the
  // clip.
  EXPECT_EQ(segments[1].scratchStart, segments[0].scratchEnd);
  // A span of about 1e-7 beats counts as empty and gives no segment, not a sliver of beat 4.
  EXPECT_TRUE(view().segments(4, 4.0000001, false).empty());
}

TEST(ScratchTimeline, SourcePoints) {
  // Beat 10 has no data, which the flipped cases below run into.
  const ScratchTimeline timeline = view({10});
  // Not flipped: the span's first beat.
  const auto start = timeline.sourcePoint(BeatSpan{2.5, 6}, false, false);
  ASSERT_TRUE(start);
  EXPECT_EQ(start->beat, 2);
  EXPECT_DOUBLE_EQ(start->play.time, 0.8);
  // Flipped: the beat after the span.
  const auto end = timeline.sourcePoint(BeatSpan{2.5, 6}, true, false);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->beat, 6);
  // Flipped onto a beat without data: none, unless a professional scratch finds an earlier one.
  EXPECT_FALSE(timeline.sourcePoint(BeatSpan{7, 10}, true, false));
  const auto earlier = timeline.sourcePoint(BeatSpan{7, 10}, true, true);
  ASSERT_TRUE(earlier);
  // The search steps back from the missing beat 10 to the nearest one with data.
  EXPECT_EQ(earlier->beat, 9);
  // Without a span there is no point to find.
  EXPECT_FALSE(timeline.sourcePoint(std::nullopt, false, false));
}

// Checks the view built from a real clip, in place of the handmade one above.
TEST(ScratchTimeline, OfAClipReadsItsPlacementAndMixMap) {
  ProjectRecords records;
  records.addAudio("a", {.beats = 32});
  records.addAudio("b", {.beats = 32});
  records.addMixTrack("A", "a", {.startCue = 0.0, .endCue = 16.0});
  records.addMixTrack("B", "b", {.startCue = 4.0, .endCue = 24.0});
  records.addTransition("AB", "A", 8);
  const auto mix = passed(records);
  const ScratchTimeline timeline = ScratchTimeline::of(clipOf(*mix, "B"));
  // "B" starts where "A" reaches its end cue, at mix beat 16, and its own start cue at 4 becomes
  // the offset.
  EXPECT_EQ(timeline.startBeat, 16.0);
  EXPECT_EQ(timeline.startOffset, 4.0);
  // Both audios have the default 120 bpm, so a mix beat lasts 0.5 s.
  EXPECT_EQ(timeline.secondsPerBeat(20), 0.5);
  EXPECT_EQ(timeline.playDataAt(6), clipOf(*mix, "B").mixMapAt(6));
  // The 32 beats of the grid are numbered 0 to 31, so 32 is the first position past them.
  EXPECT_FALSE(timeline.playDataAt(32));  // the end entry has no length
}

}  // namespace
}  // namespace tessaro::audio_engine::timeline::runtime
