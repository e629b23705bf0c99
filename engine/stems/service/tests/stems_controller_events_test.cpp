// The stems controller's events: its log lines about each job, the engine's reports, and the
// bookkeeping of failures, job beats, preparations and whole-track separations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cache/premix/stems_plan_state.h"
#include "engine/stems/service/controller/stems_controller_events.h"
#include "engine/stems/service/tests/stem_test_support.h"

namespace tessaro::audio_engine::engine {
namespace {

using stems::FileType;
using stems::StemJob;
using stems::testing::RecordingRelay;
using nlohmann::json;
using Events = StemsController::Events;

// Seven seconds at 44100 Hz. Starts and lengths below are multiples of it, so a start of 2 *
// kSegment means segment 2 and prints as 14.0 s.
constexpr std::int64_t kSegment = 308700;

// Makes a job in a source of ten segments with the sample rate left at its default. Every type
// except stemsFast gets the demucs model, mdxVocals included, so tests that depend on the model
// must set it themselves.
StemJob job(std::uint64_t id, std::int64_t start, std::int64_t length, FileType type = FileType::stems) {
  StemJob made;
  made.id = id;
  made.audioKey = "k";
  made.fileType = type;
  made.model = type == FileType::stemsFast ? stems::StemModel::demucsFast : stems::StemModel::demucs;
  made.start = start;
  made.length = length;
  made.sourceFrames = 10 * kSegment;
  made.context = true;
  return made;
}

// The engine log's lines written while the call runs.
template <typename Call>
std::vector<std::string> logged(Call&& call) {
  ::testing::internal::CaptureStderr();
  // googletest does not nest captures of one stream, so the call must not capture stderr itself.
  call();
  const std::string text = ::testing::internal::GetCapturedStderr();
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Only text that ends in a newline becomes a line; anything after the last newline is dropped.
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TEST(StemServiceControllerEvents, ProgressIsLoggedInQuarters) {
  Events events(nullptr);
  const StemJob one = job(1, 2 * kSegment, kSegment);
  const std::vector<std::string> lines = logged([&] {
    // The first 0.0 logs the start and 0.1 is still in the first quarter. The first 0.3 logs 25%
    // and its repeat nothing, 0.8 goes straight to 75%, and 1.0 adds no line, as the end has a
    // line of its own in separated().
    for (const double progress : {0.0, 0.1, 0.3, 0.3, 0.8, 1.0}) {
      events.progress(one, {{"progress", progress}, {"speed", 1.25}, {"device", "CPU"}});
    }
  });
  EXPECT_EQ(lines, (std::vector<std::string>{"[audio-engine] info: stems: separating k stems 14.0-21.0 s",
                                             "[audio-engine] info: stems: k stems 14.0-21.0 s 25% at 1.2x realtime on CPU",
                                             "[audio-engine] info: stems: k stems 14.0-21.0 s 75% at 1.2x realtime on CPU"}));

  // A first event of 0.55 logs the quarter reached, 50%, with no start line, and falling back to
  // 0.0 logs nothing. Part 1 of 3 reads "part 2/3" in the log, while the relay's reports count
  // from zero. A speed that is not a number and a missing device are left out.
  StemJob part = job(2, 0, 4 * kSegment, FileType::stemsFast);
  part.group = 9;
  part.part = 1;
  part.parts = 3;
  part.blocking = true;
  EXPECT_EQ(logged([&] {
              events.progress(part, {{"progress", 0.55}, {"speed", "fast"}});
              events.progress(part, {{"progress", 0.0}});
            }),
            std::vector<std::string>{"[audio-engine] info: stems: k stems-fast 0.0-28.0 s (part 2/3) 50%"});
  // An event without a progress field counts as 0, so it logs the start; this is also the line
  // that tells of a waiting play.
  StemJob waited = job(3, 0, kSegment);
  waited.blocking = true;
  EXPECT_EQ(logged([&] { events.progress(waited, json::object()); }),
            std::vector<std::string>{"[audio-engine] info: stems: separating k stems 0.0-7.0 s, a play waits for it"});
}

// A job's frames count at its source's rate, and so do the seconds its lines give.
TEST(StemServiceControllerEvents, LinesGiveSecondsAtTheSourcesRate) {
  struct Case {
    double rate;
    const char* line;
  };
  // The same frames give different times: 617400 / 48000 is 12.86 and prints as 12.9, and 617400 /
  // 96000 is 6.43 and prints as 6.4.
  const Case cases[] = {
      {44100, "[audio-engine] info: stems: separating k stems 14.0-21.0 s"},
      {48000, "[audio-engine] info: stems: separating k stems 12.9-19.3 s"},
      {96000, "[audio-engine] info: stems: separating k stems 6.4-9.6 s"},
  };
  for (const Case& c : cases) {
    // Fresh events for each rate, so job 1 has no earlier progress and logs its start again.
    Events events(nullptr);
    StemJob one = job(1, 2 * kSegment, kSegment);
    one.sampleRate = c.rate;
    EXPECT_EQ(logged([&] { events.progress(one, {{"progress", 0.0}}); }), std::vector<std::string>{c.line});
  }
}

TEST(StemServiceControllerEvents, ReportsCarryTheJobAndItsBeat) {
  RecordingRelay relay;
  Events events(&relay);
  // Beats are kept by job id. Job 1 gets beat 44 in its report, and job 2, which has no entry,
  // gets none.
  events.jobBeats[1] = 44;
  StemJob part = job(1, kSegment, kSegment);
  // A group other than 0 is what makes the report a whole-track one, hence the true in the
  // expected info and "part 0/2" in the text.
  part.group = 5;
  part.parts = 2;
  events.progress(part, {{"progress", 0.5}, {"speed", 2.0}, {"device", "CPU"}});
  // Progress that is not a number is still reported, as 0, so a malformed event does not hide the
  // job.
  events.progress(job(2, 0, kSegment), {{"progress", "half"}});
  ASSERT_EQ(relay.progressJobs().size(), 2u);
  const StemJobInfo first = relay.progressJobs()[0];
  EXPECT_EQ(first, (StemJobInfo{"k", "stems", kSegment, kSegment, false, true, 0, 2, 44}));
  EXPECT_EQ(relay.progressJobs()[1].mixBeat, std::nullopt);
  EXPECT_EQ(relay.reports(), (std::vector<std::string>{"progress k stems 308700+308700 part 0/2 beat 44 0.500000",
                                                       "progress k stems 0+308700 0.000000"}));
}

TEST(StemServiceControllerEvents, SeparatedJobsLogTheirTimesAndDevice) {
  RecordingRelay relay;
  Events events(&relay);
  struct Case {
    json result;
    std::string line;
    std::string report;
  };
  // The device's name is read only from an object; a plain string leaves it empty, and the report
  // then ends in "on " with its space. A model time of 0 is left out of the log line, and a result
  // that is not an object is accepted as one with no details.
  const Case cases[] = {
      {{{"device", {{"name", "CPU"}}}, {"processTimeMs", 1500.0}, {"speed", 4.56}},
       "[audio-engine] info: stems: separated k stems 0.0-7.0 s in 0.0 s (model 1.5 s), 4.6x realtime on CPU",
       "done k stems 0+308700 on CPU"},
      {{{"device", "CPU"}, {"processTimeMs", 0}},
       "[audio-engine] info: stems: separated k stems 0.0-7.0 s in 0.0 s", "done k stems 0+308700 on "},
      {json::array(), "[audio-engine] info: stems: separated k stems 0.0-7.0 s in 0.0 s", "done k stems 0+308700 on "},
  };
  std::uint64_t id = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(logged([&] { events.separated(job(++id, 0, kSegment), {0}, c.result); }), std::vector<std::string>{c.line});
    EXPECT_EQ(relay.reports().back(), c.report);
  }
}

TEST(StemServiceControllerEvents, FailuresAreRememberedExceptCancellationsAndUnavailability) {
  RecordingRelay relay;
  Events events(&relay);
  const std::vector<std::string> lines = logged([&] {
    // Starts at segment 1 and is two segments long, so both 1 and 2 are remembered with the text
    // "boom".
    events.failed(job(1, kSegment, 2 * kSegment), "FAILED", "boom");
    // This job and the next are neither logged nor remembered, so their segments do not count as
    // failed. Their ranges are still kept for the plan state, and the relay still hears of them.
    events.failed(job(2, 5 * kSegment, kSegment), "cancelled", "Cancelled");
    events.failed(job(3, 6 * kSegment, kSegment), "unavailable", "gone");
    events.availability(false, "gone");
    events.availability(true, "");
  });
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[audio-engine] warning: stems: separating k stems 7.0-21.0 s failed after 0.0 s (FAILED): boom",
                       "[audio-engine] warning: stems: separation is unavailable: gone"}));
  using Key = Events::SegmentKey;
  EXPECT_EQ(events.failedSegments, (std::set<Key>{{"k", FileType::stems, 1}, {"k", FileType::stems, 2}}));
  EXPECT_EQ(events.failureTexts.at({"k", FileType::stems, 2}), "boom");
  EXPECT_EQ(events.failedRanges.size(), 3u);  // every failed job's range is drained into the plan state
  EXPECT_EQ(relay.reports(),
            (std::vector<std::string>{"failed k stems 308700+617400 FAILED: boom",
                                      "failed k stems 1543500+308700 cancelled: Cancelled",
                                      "failed k stems 1852200+308700 unavailable: gone", "state unavailable gone",
                                      "state available"}));

  render::StemsPlanState state;
  render::markRequested(state, "k", render::stemsType, 0, 8);
  // Draining takes back the requested mark of the failed ranges and empties the list: segments 1
  // and 2 from the first job, 5 and 6 from the others. The neighbours 0, 3, 4 and 7 must keep
  // theirs.
  events.drainFailedRanges(state);
  EXPECT_TRUE(events.failedRanges.empty());
  for (const std::int64_t segment : {1, 2, 5, 6}) EXPECT_FALSE(render::isRequested(state, "k", 0, segment)) << segment;
  for (const std::int64_t segment : {0, 3, 4, 7}) EXPECT_TRUE(render::isRequested(state, "k", 0, segment)) << segment;

  // Both requests overlap failed segments, the first covering 0 to 3 and the second only 1, but
  // the shared text is given once.
  EXPECT_EQ(events.failureMessages({{"k", FileType::stems, stems::StemModel::demucs, 0, 4 * kSegment, 0, true},
                                    {"k", FileType::stems, stems::StemModel::demucs, kSegment, kSegment, 0, true}}),
            std::vector<std::string>{"boom"});
  // One frame is enough to touch segment 2. The next check asks for a failed segment under another
  // file type, which counts as a separate one.
  EXPECT_TRUE(events.anyFailed({"k", FileType::stems, stems::StemModel::demucs, 2 * kSegment, 1, 0, true}));
  EXPECT_FALSE(events.anyFailed({"k", FileType::stemsFast, stems::StemModel::demucsFast, kSegment, 1, 0, true}));
  // Forgetting goes by audio key, so another key leaves both segments in place, while "k" clears
  // the segments together with their texts.
  events.forget(std::string("other"));
  EXPECT_EQ(events.failedSegments.size(), 2u);
  events.forget(std::string("k"));
  EXPECT_TRUE(events.failedSegments.empty());
  EXPECT_TRUE(events.failureTexts.empty());
}

TEST(StemServiceControllerEvents, PreparationsAndTrackSeparationsEndWithTheirLastJob) {
  // Runs once without a relay too, since the bookkeeping has to finish even when nobody receives
  // the reports.
  for (const bool withRelay : {true, false}) {
    RecordingRelay relay;
    Events events(withRelay ? &relay : nullptr);
    // p waits for jobs 1 and 2 and q for job 2 alone; the tracks below wait for 2 and 3, and for 3
    // alone. One job can therefore advance several entries at once.
    events.preparations["p"] = {0, 8, {1, 2}, {1}, 2, 0};
    events.preparations["q"] = {4, 6, {2}, {}, 1, 0};
    events.trackSeparations.push_back({"k", FileType::stems, {2, 3}, 2, 0});
    events.trackSeparations.push_back({"k", FileType::mdxVocals, {3}, 1, 0});
    events.jobBeats[2] = 7;
    // The job's beat goes as well, so the map does not keep entries for ended jobs.
    events.failed(job(2, 0, kSegment), "FAILED", "bad");  // ends q, counts a failure in p and the first track
    EXPECT_EQ(events.jobBeats.count(2), 0u);
    EXPECT_EQ(events.preparations.size(), 1u);
    events.separated(job(1, kSegment, kSegment), {1}, json::object());  // ends p
    // Membership goes by job id, not by file type: this mdxVocals job is also the last one the
    // stems track waits for.
    events.separated(job(3, 0, kSegment, FileType::mdxVocals), {0}, json::object());  // ends both tracks
    EXPECT_TRUE(events.preparations.empty());
    EXPECT_TRUE(events.trackSeparations.empty());
    if (!withRelay) continue;
    // Reports come in the order the entries end, not the order they were added, so q is before p.
    // The failure of job 2 counts in both.
    EXPECT_EQ(relay.reports("prepared"), (std::vector<std::string>{"prepared q 4-6 jobs 1 failed 1",
                                                                   "prepared p 0-8 jobs 2 failed 1"}));
    EXPECT_EQ(relay.reports("separated"), (std::vector<std::string>{"separated k stems jobs 2 failed 1 incomplete",
                                                                    "separated k mdx-vocals jobs 1 failed 0 complete"}));
  }
}

TEST(StemServiceControllerEvents, ATrackWithARememberedFailureIsIncomplete) {
  RecordingRelay relay;
  Events events(&relay);
  // The track infos below list no failed jobs of their own, so only this remembered failure can
  // make one incomplete.
  events.failed(job(1, 3 * kSegment, kSegment, FileType::mdxVocals), "FAILED", "once");
  // complete is therefore more than a failed count of 0: the mdxVocals track has that count and is
  // still incomplete. The stems track of the same key is not affected, as failures are remembered
  // per file type.
  EXPECT_FALSE(events.trackInfo({"k", FileType::mdxVocals, {}, 4, 0}).complete);
  EXPECT_TRUE(events.trackInfo({"k", FileType::stems, {}, 4, 0}).complete);
  EXPECT_EQ(events.trackInfo({"k", FileType::stems, {}, 4, 0}), (SeparatedReport{"k", "stems", 4, 0, true}));
}

}  // namespace
}  // namespace tessaro::audio_engine::engine
