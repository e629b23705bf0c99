/*
 * Checks how the active beats of a clip become runs, and runs become the requests sent to the
 * stretcher. `stretchRuns` groups the segments, `splitRunsAt` cuts a run for a start in the
 * middle, and `planRequests` walks the runs and asks a read function which source each stretch of
 * frames needs. Most cases use `contiguousPlan`, whose half-second beats make the expected frame
 * numbers easy to work out by hand. `plainRead` leaves stems out of the matter, while
 * `makeReadFunction` brings in the real choice of stems.
 */
#include "engine/schedule/stretch/stretch_plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

namespace schedule = tessaro::audio_engine::schedule;

namespace {

std::vector<schedule::StretchSegment> segmentsWithInactive(int count, const std::vector<int>& inactive) {
  std::vector<schedule::StretchSegment> segments(static_cast<std::size_t>(count));
  for (auto& segment : segments) segment.active = true;
  for (int i : inactive) segments[static_cast<std::size_t>(i)].active = false;
  return segments;
}

TEST(StretchPlan, RunsBridgeShortGapsAfterTheFirstFiveBeats) {
  struct Case {
    std::vector<int> inactive;
    std::vector<schedule::StretchRun> runs;
  };
  // Ten beats each; a run is its first beat, its last beat and its origin, -1 for none. The gap 5
  // to 6 is bridged and 5 to 8, four beats long, is not. A single missing beat 2 splits the run
  // because it lies in the first five. A gap at the very end has nothing to bridge to, so the run
  // stops at 8.
  const std::vector<Case> cases{
      {{5, 6}, {{0, 9, -1}}},
      {{5, 6, 7, 8}, {{0, 4, -1}, {9, 9, -1}}},
      {{2}, {{0, 1, -1}, {3, 9, -1}}},
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {}},
      {{9}, {{0, 8, -1}}},
  };
  for (const Case& c : cases) {
    std::vector<schedule::StretchSegment> segments = segmentsWithInactive(10, c.inactive);
    EXPECT_EQ(schedule::stretchRuns(segments), c.runs);
    for (const schedule::StretchRun& run : c.runs) {
      // `stretchRuns` changes the segments it is given: beats inside a bridged gap are switched
      // on, so that every beat of a run is active afterwards.
      for (int i = run.first; i <= run.last; ++i) EXPECT_TRUE(segments[static_cast<std::size_t>(i)].active) << i;
    }
  }
}

TEST(StretchPlan, RunCursorAndMidwaySplit) {
  std::vector<schedule::StretchRun> runs{{0, 4, -1}, {9, 12, -1}};
  EXPECT_EQ(schedule::runIndexAt(runs, 3), 0u);
  // Beat 5 lies between the runs and gives the next one. Beat 13 is behind the last run and gives
  // the number of runs, so the result must be checked before it is used as an index.
  EXPECT_EQ(schedule::runIndexAt(runs, 5), 1u);
  EXPECT_EQ(schedule::runIndexAt(runs, 13), 2u);
  // Beat 9 is where its run begins, so there is nothing to cut off and the list stays as it was.
  EXPECT_EQ(schedule::splitRunsAt(runs, 9, 1), 1u);
  EXPECT_EQ(runs.size(), 2u);
  // The cut falls one beat before the one asked for, as the last argument says: a start at 11
  // divides 9 to 12 into 9 and 10 to 12. The new run remembers 9 as its origin, and its index is
  // returned.
  EXPECT_EQ(schedule::splitRunsAt(runs, 11, 1), 2u);
  const std::vector<schedule::StretchRun> split{{0, 4, -1}, {9, 9, -1}, {10, 12, 9}};
  EXPECT_EQ(runs, split);
  // A second split keeps the first origin.
  EXPECT_EQ(schedule::splitRunsAt(runs, 12, 1), 3u);
  EXPECT_EQ(runs[3], (schedule::StretchRun{11, 12, 9}));
  EXPECT_EQ(schedule::splitRunsAt(runs, 20, 1), runs.size());
}

// Contiguous half-second beats from the source's start, the stretcher's output starting at 0.5 s.
schedule::ConversationPlan contiguousPlan(int beats, double sampleRate = 44100) {
  schedule::ConversationPlan plan;
  plan.sampleRate = sampleRate;
  for (int i = 0; i < beats; ++i) {
    schedule::StretchSegment segment;
    segment.sourceStart = 0.5 * i;
    segment.sourceLength = 0.5;
    segment.outputStart = 0.5 + 0.5 * i;
    segment.outputLength = 0.5;
    segment.active = true;
    plan.segments.push_back(segment);
  }
  // Needs the finished segment list, since the runs are indices into it.
  plan.runs = schedule::stretchRuns(plan.segments);
  return plan;
}

schedule::ReadFunction plainRead() {
  // Echoes the range it was asked for and always chooses the full mix, so the tests that use it
  // see the request arithmetic alone.
  return [](std::int32_t first, std::int32_t count, std::int32_t segment) {
    schedule::SourceRead read;
    read.first = first;
    read.count = count;
    read.segment = segment;
    read.fullMix = true;
    return read;
  };
}

TEST(StretchPlan, RequestsFollowEachOtherThroughTheSource) {
  const schedule::ConversationPlan plan = contiguousPlan(8);
  const std::vector<schedule::StretchRequest> requests = schedule::planRequests(plan, plainRead(), 10, false, nullptr);
  ASSERT_EQ(requests.size(), 8u);
  // The first request starts a quarter second before the audio and has no lead-in read.
  EXPECT_EQ(requests[0].startFrame, -11025);
  EXPECT_FALSE(requests[0].leadIn.has_value());
  EXPECT_TRUE(requests[0].first);
  // Output begins at 0.5 s and the request a quarter second ahead of it: 22050 - 11025 = 11025.
  EXPECT_EQ(requests[0].outputFrame, 22050 - 11025);
  for (std::size_t i = 0; i + 1 < requests.size(); ++i) {
    EXPECT_EQ(requests[i + 1].startFrame, requests[i].startFrame + requests[i].frameCount) << i;
    // Numbering starts at 2, so request 0 has number 2 and request 1 has number 3.
    EXPECT_EQ(requests[i].number, static_cast<std::int32_t>(i) + 2);
    EXPECT_FALSE(requests[i].final);
    EXPECT_FALSE(requests[i + 1].first);
    EXPECT_FALSE(requests[i].jump.has_value());
  }
  EXPECT_TRUE(requests.back().final);
  // The eighth beat's output starts at 0.5 + 3.5 = 4 s and lasts half a second, hence 4.5 s.
  EXPECT_EQ(requests.back().runEndFrame, static_cast<std::int32_t>(std::floor(4.5 * 44100)));
  // The frames up to the end of the source at 4.0 s, but never more than the request itself holds.
  EXPECT_EQ(requests.back().finalFrames,
            std::min(static_cast<std::int32_t>(std::ceil(4.0 * 44100)) - requests.back().startFrame,
                     requests.back().frameCount));
}

// A clip that plays its whole track ends with a read held to the audio's last sample, whatever the
// track's length and rate, so inside the clip.
TEST(StretchPlan, TheLastReadEndsAtTheAudiosLastSample) {
  for (const double rate : {44100.0, 48000.0, 88200.0, 96000.0}) {
    for (const double seconds : {2.5, 5.0, 20.0, 21.0, 23.0, 34.0}) {
      // Beats last half a second, so this many cover the source from start to end.
      const int beats = static_cast<int>(2 * seconds);
      const schedule::ConversationPlan plan = contiguousPlan(beats, rate);
      schedule::detail::StemsClip clip;
      clip.lengthBeats = beats;
      clip.value = [](double, std::int32_t) { return -1.0; };
      const auto read = schedule::makeReadFunction(clip, plan.segments, rate, schedule::StemFactors{});
      const std::vector<schedule::StretchRequest> requests = schedule::planRequests(plan, read, seconds, false, nullptr);
      const std::string name = (std::ostringstream() << seconds << " s at " << rate << " Hz").str();
      ASSERT_FALSE(requests.empty()) << name;
      const schedule::StretchRequest& last = requests.back();
      EXPECT_TRUE(last.final) << name;
      // For 2.5 s at 44100 Hz the source has 110250 frames and the read ends at 110249. Reaching
      // the full length would put `endBeat` on the clip's end instead of before it.
      EXPECT_EQ(std::int64_t{last.startFrame} + last.frameCount, static_cast<std::int64_t>(seconds * rate) - 1) << name;
      EXPECT_LT(last.read.endBeat, beats) << name;
    }
  }
}

// The last read of a clip that ends before its audio reaches past the clip's end, where no stem
// level is set: it keeps to the stems the clip ends with, and takes the plain source in under them
// only when the stems are switched off inside the clip.
TEST(StretchPlan, AClipsLastReadPastItsEndKeepsItsStems) {
  struct Case {
    double vocalsUntil;  // the beat from which no stem level is set
    bool fallback;
  };
  // In the first case the vocals' level holds right up to the clip's end at beat 8, in the second
  // it is gone shortly before, at 7.9.
  for (const Case& c : {Case{8, false}, Case{7.9, true}}) {
    for (const double rate : {44100.0, 96000.0}) {
      // Eight beats of a 10-second source.
      const schedule::ConversationPlan plan = contiguousPlan(8, rate);
      schedule::detail::StemsClip clip;
      clip.lengthBeats = 8;
      // Control 1009 is the level that selects stem 1; -1 means that no level is set.
      clip.value = [c](double beat, std::int32_t control) { return control == 1009 && beat < c.vocalsUntil ? 0.6 : -1.0; };
      const auto read = schedule::makeReadFunction(clip, plan.segments, rate, schedule::StemFactors{});
      const std::vector<schedule::StretchRequest> requests = schedule::planRequests(plan, read, 10, false, nullptr);
      const std::string name = (std::ostringstream() << "vocals until beat " << c.vocalsUntil << " at " << rate).str();
      ASSERT_EQ(requests.size(), 8u) << name;
      // Makes sure the last read really crosses the clip's end. Otherwise the checks below would
      // not touch the case at all.
      EXPECT_GT(requests.back().read.endBeat, 8) << name;
      for (const schedule::StretchRequest& request : requests) {
        // Compared by address, which works because the loop takes the requests by reference.
        const bool last = &request == &requests.back();
        EXPECT_EQ(request.read.stemsFallback, last && c.fallback) << name << ", beat " << request.segment;
        EXPECT_EQ(request.read.stems, (std::vector<std::int32_t>{1})) << name << ", beat " << request.segment;
      }
    }
  }
}

TEST(StretchPlan, ASourceJumpInsideARequest) {
  schedule::ConversationPlan plan = contiguousPlan(6);
  // Beat 3 jumps back to the source's start.
  for (std::size_t i = 3; i < plan.segments.size(); ++i) plan.segments[i].sourceStart = 0.5 * static_cast<double>(i - 3);
  const std::vector<schedule::StretchRequest> requests = schedule::planRequests(plan, plainRead(), 10, false, nullptr);
  ASSERT_EQ(requests.size(), 6u);
  const schedule::StretchRequest& beforeJump = requests[2];
  ASSERT_TRUE(beforeJump.jump.has_value());
  // The jump lands 13 ms ahead of its target, so a target at the source's start gives a negative
  // frame: -0.013 * 44100 rounds to -573.
  EXPECT_EQ(beforeJump.jump->jumpTo, static_cast<std::int32_t>(std::round((0.0 - 0.013) * 44100)));
  // Counted from the start of the request, not of the source. It is left 13 ms before 1.5 s, where
  // beat 2 ends.
  EXPECT_EQ(beforeJump.jump->jumpAfter, static_cast<std::int32_t>(std::round((1.5 - 0.013) * 44100)) - beforeJump.startFrame);
  EXPECT_EQ(beforeJump.jump->read.segment, 3);
  EXPECT_EQ(beforeJump.jump->jumpEnd, beforeJump.jump->jumpFrames + beforeJump.jump->jumpTo);
}

TEST(StretchPlan, LeadInReadsAndTheLeadRequestOfASplitRun) {
  schedule::ConversationPlan plan = contiguousPlan(8);
  // A start at beat 4 with one beat before it cuts the run at 3, and the cursor points to the
  // second half, 3 to 7 with origin 0.
  plan.runCursor = schedule::splitRunsAt(plan.runs, 4, 1);
  std::optional<schedule::StretchRequest> lead;
  const std::vector<schedule::StretchRequest> requests = schedule::planRequests(plan, plainRead(), 10, true, &lead);
  ASSERT_FALSE(requests.empty());
  // The walk starts at the run's origin, beat 0, but requests begin at the split.
  EXPECT_EQ(requests.front().segment, 3);
  ASSERT_TRUE(requests.front().leadIn.has_value());
  EXPECT_EQ(requests.front().leadIn->count, static_cast<std::int32_t>(std::ceil(44100 * 0.06)));
  // The lead-in is 60 ms of source, 2646 frames, and joins the request without a gap.
  EXPECT_EQ(requests.front().leadIn->first + requests.front().leadIn->count, requests.front().startFrame);
  ASSERT_TRUE(lead.has_value());
  EXPECT_EQ(lead->number, requests.front().number);
  // Beat 3 starts at 1.5 s in the source, and a quarter second earlier is frame 55125. The lead
  // request shares its number with the first regular one.
  EXPECT_EQ(lead->startFrame, static_cast<std::int32_t>(std::floor((1.5 - 0.25) * 44100)));
  for (const schedule::StretchRequest& request : requests) EXPECT_GE(request.frameCount, 512);
}

TEST(StretchPlan, ReadFunctionChoosesStems) {
  const auto readWith = [](std::function<double(std::int32_t)> gain, bool typedJingle = false) {
    schedule::detail::StemsClip clip;
    clip.typedJingle = typedJingle;
    clip.value = [gain](double, std::int32_t control) { return gain(control); };
    std::vector<schedule::StretchSegment> segments(2);
    segments[1].sourceStart = 0.5;
    segments[1].sourceLength = 0.5;
    // Asks for frames 22050 to 44100 in segment 1, the second half second of the source, which is
    // beat 1 to beat 2.
    return schedule::makeReadFunction(clip, segments, 44100, schedule::StemFactors{})(22050, 22050, 1);
  };
  const schedule::SourceRead allOff = readWith([](std::int32_t) { return -1.0; });
  EXPECT_TRUE(allOff.fullMix);
  EXPECT_TRUE(allOff.stems.empty());
  EXPECT_EQ(allOff.startBeat, 1.0);
  EXPECT_EQ(allOff.endBeat, 2.0);
  // With 1016 and 1017 off and every other control at 1.0 the result is the full mix, so no
  // separate stems are read.
  EXPECT_TRUE(readWith([](std::int32_t c) { return c == 1016 || c == 1017 ? -1.0 : 1.0; }).fullMix);
  const schedule::SourceRead vocals = readWith([](std::int32_t c) { return c == 1009 ? 1.0 : -1.0; });
  EXPECT_FALSE(vocals.fullMix);
  EXPECT_FALSE(vocals.stemsFallback);
  EXPECT_EQ(vocals.stems, (std::vector<std::int32_t>{1}));
  const schedule::SourceRead mixed = readWith([](std::int32_t c) { return c == 1009 ? -1.0 : 0.5; });
  // Switching off 1009 takes stem 1 out, and the others are read one by one.
  EXPECT_EQ(mixed.stems, (std::vector<std::int32_t>{2, 3, 4, 9, 10}));
  const schedule::SourceRead highQuality = readWith([](std::int32_t c) { return c == 1016 ? 1.0 : -1.0; });
  // Stem 9, chosen by 1016, asks for a fallback, while stem 1 above does not. For a clip marked
  // `typedJingle` the same levels ask for none.
  EXPECT_TRUE(highQuality.stemsFallback);
  EXPECT_EQ(highQuality.stems, (std::vector<std::int32_t>{9}));
  EXPECT_FALSE(readWith([](std::int32_t c) { return c == 1016 ? 1.0 : -1.0; }, true).stemsFallback);
}

}  // namespace
