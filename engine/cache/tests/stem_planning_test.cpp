/*
 * Checks the planner that decides which stretches of a source need stem separation, by building
 * one-clip schedules and comparing the requests that come back. A play position goes through
 * planWindow, export reads through planExportReads and a single read span through planSpan, each
 * with an availability callback and a StemsPlanState. That state remembers what was asked, so a
 * test that reuses it expects only new segments, while independent answers need a fresh one.
 * Expected frames are mostly multiples of kSegment, and beats count from the clip's start at half
 * a second each.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/cache/premix/stem_channel.h"
#include "engine/cache/premix/stem_planning.h"
#include "engine/cache/tests/one_clip_schedule.h"

namespace tessaro::audio_engine::render {
namespace {

using testing::OneClip;
constexpr std::int64_t kSegment = kStemSegmentFrames;

// Every lane and beat reads the same levels; controls not listed are unset (-1).
class Levels final : public schedule::ControlSource {
 public:
  std::map<std::int32_t, double> levels;
  // Looks up the control alone and ignores the position. A missing control returns the caller's
  // fallback, so a stored level of 0 differs from nothing set.
  double value(std::int32_t, double, std::int32_t control, double fallback,
               const timeline::runtime::ClipTimeline*) const override {
    const auto found = levels.find(control);
    return found == levels.end() ? fallback : found->second;
  }
};

// Reports no segment as ready, so whatever a test wants must either be requested or already be
// marked in the state.
StemAvailability nothingAvailable() {
  return [](const std::string&, std::int32_t, std::int64_t) { return false; };
}

TEST(StemPlanning, TheRequestedSetCountsFastAsFullQualityAndForgets) {
  StemsPlanState state;
  // The last two arguments are a first segment and a count: 3, 2 marks segments 3 and 4, so the
  // query for 3, 3 fails on segment 5.
  markRequested(state, "k", stemsFastType, 3, 2);
  EXPECT_TRUE(allRequested(state, "k", stemsType, 3, 2));
  EXPECT_FALSE(allRequested(state, "k", stemsType, 3, 3));
  EXPECT_FALSE(isRequested(state, "k", mdxVocalsType, 3));
  markRequested(state, "k", mdxVocalsType, 0, 0);
  EXPECT_EQ(state.requested.size(), 2u);
  // Forgetting segment 4 as full quality also removes the mark that was set as fast, because
  // either type answers for the same mark.
  forgetRequested(state, "k", stemsType, 4, 1);
  EXPECT_FALSE(isRequested(state, "k", stemsFastType, 4));
  markRequested(state, "other", stemsType, 0, 1);
  // A key clears that key's marks and leaves "other" alone; std::nullopt clears the whole set.
  clearRequested(state, std::string("k"));
  EXPECT_EQ(state.requested.size(), 1u);
  clearRequested(state, std::nullopt);
  EXPECT_TRUE(state.requested.empty());
}

TEST(StemPlanning, SegmentCoversReachTheSpanAndTheUsedEnd) {
  // Frames 10 to 29 lie in segment 0, which is covered whole even with a used end of 0.
  EXPECT_EQ(segmentCover(10, 20, 0).length, kSegment);
  EXPECT_EQ(segmentCover(kSegment + 5, kSegment, 0).length, 0);  // nothing used past the start
  // The span ends at 2 * kSegment + 5 and so crosses into segment 2: two whole segments, starting
  // at kSegment and not at the span's first frame.
  EXPECT_EQ(segmentCover(kSegment + 5, kSegment, 3 * kSegment).length, 2 * kSegment);
  EXPECT_EQ(segmentCover(kSegment + 5, kSegment, 3 * kSegment).firstFrame, kSegment);
}

TEST(StemPlanning, TheUsedEndAndTheFactsOfASource) {
  OneClip mix(64);  // 32 s
  const std::int64_t frames = 32 * 44100;
  const std::int64_t used = usedEndFrame(*mix.clip, frames, 44100);
  EXPECT_GT(used, frames - 44100);
  EXPECT_LE(used, frames);
  EXPECT_EQ(usedEndFrame(*mix.clip, 1000, 44100), 1000);
  EXPECT_DOUBLE_EQ(secondsPerBeat(*mix.clip), 0.5);
  const SourceStemFacts facts = sourceStemFacts(mix.schedule, 0);
  EXPECT_EQ(facts.key, "a");
  EXPECT_EQ(facts.sourceFrames, frames);
  EXPECT_EQ(facts.usedEnd, used);
  EXPECT_FALSE(facts.fullQuality);
  // The schedule has one source, so index 1 must throw instead of giving empty facts.
  EXPECT_THROW(sourceStemFacts(mix.schedule, 1), std::out_of_range);
  EXPECT_TRUE(sourceStemFacts(OneClip(8, true).schedule, 0).fullQuality);
}

TEST(StemPlanning, AWindowPlansOnlyClipsWhoseStemsAreTurned) {
  OneClip mix(64);
  const StemPlanOptions options{.window = 4};
  const std::int32_t first = static_cast<std::int32_t>(mix.clip->startBeat);
  struct Case {
    const char* what;
    std::map<std::int32_t, double> levels;
    bool everyClip;
    std::size_t requests;
  };
  // Four levels at 1 count as untouched, like unset ones, and ask for nothing unless everyClip is
  // on. A single level at 0.5 is enough for a request.
  const Case cases[] = {
      {"all four at 1", {{1009, 1}, {1010, 1}, {1011, 1}, {1012, 1}}, false, 0},
      {"all four at 1, every clip", {{1009, 1}, {1010, 1}, {1011, 1}, {1012, 1}}, true, 1},
      {"nothing set", {}, false, 0},
      {"vocals at 0.5", {{1009, 0.5}, {1010, 1}, {1011, 1}, {1012, 1}}, false, 1},
  };
  for (const Case& c : cases) {
    Levels controls;
    controls.levels = c.levels;
    // Each case needs its own state: a segment asked for in one row would otherwise be withheld
    // from the next.
    StemsPlanState state;
    StemPlanOptions these = options;
    these.everyClip = c.everyClip;
    EXPECT_EQ(planWindow(mix.schedule, controls, first, these, nothingAvailable(), state).size(), c.requests) << c.what;
  }
}

TEST(StemPlanning, AWindowAsksFromTheSegmentOfThePlayPositionOneOrTwoAhead) {
  OneClip mix(64);  // 1411200 frames: segments 0 to 4
  Levels controls;
  controls.levels = {{1009, 0.5}, {1010, 1}, {1011, 1}, {1012, 1}};
  const std::int32_t start = static_cast<std::int32_t>(mix.clip->startBeat);
  StemsPlanState state;
  // Beat 16 plays source second 8 (352800): minus 0.2 s still in segment 1; two segments ahead.
  auto requests = planWindow(mix.schedule, controls, start + 16, {.window = 1}, nothingAvailable(), state);
  // Neighbouring segments are joined: 1 and 2 come back as one request of double length.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].key, "a");
  EXPECT_EQ(requests[0].stemType, stemsFastType);  // missing, and the fast separation is allowed
  EXPECT_EQ(requests[0].model, 1);
  EXPECT_EQ(requests[0].firstFrame, kSegment);
  EXPECT_EQ(requests[0].frames, 2 * kSegment);
  EXPECT_EQ(requests[0].sourceFrames, 1411200);
  EXPECT_EQ(requests[0].beat, start + 16);
  // Beat 18 wants segments 1 and 2 again: both asked already, nothing new.
  EXPECT_TRUE(planWindow(mix.schedule, controls, start + 18, {.window = 1}, nothingAvailable(), state).empty());
  // Beat 30 (second 15, segment 2) wants 2 and 3: only 3 is new.
  requests = planWindow(mix.schedule, controls, start + 30, {.window = 1}, nothingAvailable(), state);
  // Second 15 is frame 661500, and 0.2 s less is still in segment 2, which the first call marked.
  // The request therefore starts at segment 3 and is one segment long.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].firstFrame, 3 * kSegment);
  EXPECT_EQ(requests[0].frames, kSegment);
  // Near the end only what the source still has: the last segment alone.
  StemsPlanState fresh;
  requests = planWindow(mix.schedule, controls, start + 60, {.window = 1}, nothingAvailable(), fresh);
  ASSERT_EQ(requests.size(), 1u);
  // Second 30 is frame 1323000 of 1411200, inside segment 4. A second segment ahead would start
  // past the source's end, so one remains.
  EXPECT_EQ(requests[0].firstFrame, 4 * kSegment);
  EXPECT_EQ(requests[0].frames, kSegment);
}

// A source's frames, and so its stem segments, count at its own rate: the segments a play asks for
// hold the frames it reads at that rate, through the source's last frame.
TEST(StemPlanning, FramesCountAtTheSourcesOwnRate) {
  // 32 s are 705600, 1411200, 1536000 and 3072000 frames, so counting at a fixed 44100 would fail
  // in three of the four cases.
  for (const double rate : {22050.0, 44100.0, 48000.0, 96000.0}) {
    OneClip mix(64);  // 32 s
    mix.schedule.clipSources[0].sampleRate = rate;
    const auto frames = static_cast<std::int64_t>(32 * rate);
    const SourceStemFacts facts = sourceStemFacts(mix.schedule, 0);
    EXPECT_EQ(facts.sourceFrames, frames) << rate;
    EXPECT_EQ(facts.sampleRate, rate);
    EXPECT_GT(facts.usedEnd, frames - static_cast<std::int64_t>(rate)) << rate;
    EXPECT_LE(facts.usedEnd, frames) << rate;

    Levels controls;
    controls.levels = {{1009, 0.5}, {1010, 1}, {1011, 1}, {1012, 1}};
    StemsPlanState state;
    const std::int32_t start = static_cast<std::int32_t>(mix.clip->startBeat);
    // Beat 60 plays source second 30; the request reaches the source's end.
    const auto requests = planWindow(mix.schedule, controls, start + 60, {.window = 1}, nothingAvailable(), state);
    ASSERT_EQ(requests.size(), 1u) << rate;
    // Second 30 is frame 661500 at 22050 and 2880000 at 96000; the request must hold that frame
    // and run on to the end.
    const auto played = static_cast<std::int64_t>(30 * rate);
    EXPECT_LE(requests[0].firstFrame, played) << rate;
    EXPECT_GT(requests[0].firstFrame + requests[0].frames, played) << rate;
    EXPECT_GE(requests[0].firstFrame + requests[0].frames, frames) << rate;
    EXPECT_EQ(requests[0].sourceFrames, frames) << rate;
    EXPECT_EQ(requests[0].sampleRate, rate);
    // A read span's request counts at the same rate.
    StemsPlanState readState;
    // A separate state is needed, since the window request above already marked the segment that
    // this span falls in.
    const auto read = planSpan(facts, {1, played, 1000, 60}, {}, nothingAvailable(), readState);
    ASSERT_TRUE(read.has_value()) << rate;
    EXPECT_EQ(read->sampleRate, rate);
  }
}

TEST(StemPlanning, AvailableSegmentsAreMarkedAndFastOnlyWhereAllowed) {
  OneClip mix(64);
  Levels controls;
  controls.levels = {{1009, 0.5}, {1010, 1}, {1011, 1}, {1012, 1}};
  const std::int32_t beat = static_cast<std::int32_t>(mix.clip->startBeat) + 16;
  StemsPlanState state;
  const StemAvailability allStems = [](const std::string&, std::int32_t type, std::int64_t) { return type == 0; };
  EXPECT_TRUE(planWindow(mix.schedule, controls, beat, {.window = 1}, allStems, state).empty());
  // Ready segments enter the requested set although no request was returned, so the set covers
  // what is available as well as what was asked.
  EXPECT_TRUE(allRequested(state, "a", stemsType, 1, 2));

  StemsPlanState noFastState;
  auto requests = planWindow(mix.schedule, controls, beat, {.window = 1, .noFastEither = true}, nothingAvailable(),
                             noFastState);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].stemType, stemsType);
  // A typed jingle's source is never separated fast.
  OneClip jingle(64, true);
  StemsPlanState jingleState;
  // The options still allow fast separation here; the source's own full-quality fact rules it out.
  requests = planWindow(jingle.schedule, controls, static_cast<std::int32_t>(jingle.clip->startBeat) + 16,
                        {.window = 1}, nothingAvailable(), jingleState);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].stemType, stemsType);
}

TEST(StemPlanning, HighQualityStemsKeepTheirChoicePerSource) {
  OneClip mix(64);
  const std::int32_t beat = static_cast<std::int32_t>(mix.clip->startBeat) + 16;
  Levels controls;
  controls.levels = {{1017, 0.8}};
  StemsPlanState state;
  auto requests = planWindow(mix.schedule, controls, beat, {.window = 1}, nothingAvailable(), state);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].stemType, mdxInstrumentalType);
  EXPECT_EQ(state.stemTypeByKey.at("a"), mdxInstrumentalType);
  controls.levels = {{1016, 0.8}, {1017, 0.8}};  // both: the last choice stays
  StemsPlanState again = state;
  // Only the marks are dropped, and the kept choice is what the next call relies on. With the
  // marks left in, the same segments would count as asked and nothing would come back.
  again.requested.clear();
  requests = planWindow(mix.schedule, controls, beat, {.window = 1, .vocalsThroughInstrumental = true},
                        nothingAvailable(), again);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].stemType, mdxInstrumentalType);
  // With 1016 alone there is no tie to settle, so the level overrides the kept instrumental
  // choice.
  controls.levels = {{1016, 0.8}};
  again.requested.clear();
  requests = planWindow(mix.schedule, controls, beat, {.window = 1, .vocalsThroughInstrumental = true},
                        nothingAvailable(), again);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].stemType, mdxVocalsType);
  EXPECT_EQ(requests[0].model, 3);  // vocals through the instrumental model
}

TEST(StemPlanning, ExportReadsPlanEveryStemSpanOfEveryItemOnce) {
  OneClip mix(64);
  schedule::ConversationPlan& lane = mix.schedule.conversations.emplace_back();
  lane.clipSource = 0;
  lane.audioKey = "a";
  // The request reference is finished with before the next emplace_back, which may move the
  // vector's elements.
  const auto item = [&](std::int32_t first, std::int32_t count, std::vector<std::int32_t> stems, double beat) {
    schedule::StretchRequest& request = lane.requests.emplace_back();
    request.read.first = first;
    request.read.count = count;
    request.read.stems = std::move(stems);
    request.read.startBeat = beat;
  };
  item(10, 1000, {1, 2, 7}, 3.7);          // vocals and drums: one "stems" request; channel 7 never
  item(100, 1000, {2}, 4.0);                // segment 0 asked already
  item(kSegment * 2, 1000, {9}, 40.2);      // high-quality vocals
  item(kSegment * 9, 1000, {2}, 90.0);      // past the source: nothing
  StemsPlanState state;
  // The first item takes segments 0 and 1 as stemsFastType, the second finds them marked, the
  // third needs its own type at segment 2, and the fourth starts beyond segment 4, the last one.
  const auto requests = planExportReads(mix.schedule, {}, nothingAvailable(), state);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].stemType, stemsFastType);
  EXPECT_EQ(requests[0].firstFrame, 0);
  EXPECT_EQ(requests[0].frames, 2 * kSegment);  // the source is used well past segment 0
  // Beats are cut to whole numbers: 3.7 gives 3 and 40.2 gives 40.
  EXPECT_EQ(requests[0].beat, 3);
  EXPECT_EQ(requests[1].stemType, mdxVocalsType);
  EXPECT_EQ(requests[1].firstFrame, 2 * kSegment);
  EXPECT_EQ(requests[1].beat, 40);
  EXPECT_EQ(state.stemTypeByKey.at("a"), mdxVocalsType);
  // Planned once: a second pass asks for nothing.
  EXPECT_TRUE(planExportReads(mix.schedule, {}, nothingAvailable(), state).empty());
}

}  // namespace
}  // namespace tessaro::audio_engine::render
