// The stems controller over an export schedule settled from the timeline fixtures' records, with a
// recording relay: plans, seeks, prepared ranges, stem reads, whole tracks, exports, remembered
// failures, and the order its requests run in.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/schedule/schedule_planner.h"
#include "engine/stems/service/controller/stems_controller.h"
#include "engine/stems/service/tests/stem_mix.h"
#include "engine/stems/service/tests/stem_test_support.h"

namespace tessaro::audio_engine::engine {
namespace {

using namespace stems::testing;
using stems::FileType;

// Frames in one stems segment, 7 s at 44100 Hz. The spans in the reports are multiples of it:
// 0+617400 is segments 0 and 1, and 617400+308700 is segment 2.
constexpr std::int64_t kSegment = 308700;

// A provider of the mix's tone sources, without a source for the keys listed.
stems::StemSourceProvider mixSources(const ToneSource& source, std::vector<std::string> missing = {}) {
  // The source is captured by reference and so must outlive the provider, while the list of
  // missing keys is copied into it. A listed key gets an empty reader, which the controller
  // reports as "no source for" that key.
  return [&source, missing](const std::string& key) {
    return std::find(missing.begin(), missing.end(), key) != missing.end() ? stems::StemSourceReader() : source.reader();
  };
}

// Sets up a controller with its own cache folder, mix, tone source and recording relay, so the
// tests share no cached segments or remembered failures. Without a script the real worker
// separates on the CPU. With one, a scripted program takes its place, and tests can hold its
// answers and read the requests it received.
class Controller {
 public:
  // The real worker, or the stand-in with a script.
  explicit Controller(int tracks, std::optional<json> script = std::nullopt, std::vector<std::string> missing = {})
      : mix(tracks), source(kMixSourceFrames) {
    StemsSettings settings;
    settings.cacheDirectory = folder.file("cache");
    settings.models = models.path();
    settings.device = "cpu";
    if (script) {
      fake = std::make_unique<FakeScript>(*script);
      settings.helper = fakeProgram();
      settings.helperArguments = fake->arguments();
    } else {
      settings.helper = workerProgram();
    }
    controller = std::make_unique<StemsController>(std::move(settings), mixSources(source, std::move(missing)), &relay);
  }
  ~Controller() {
    if (fake) fake->release("first");
    controller.reset();
  }

  // The jobs' first progress reports, in the order they came.
  std::vector<std::string> started() const {
    // Progress comes several times per job, so a description is kept at its first appearance only.
    // Two jobs with the same description therefore count as one start here.
    std::vector<std::string> jobs;
    for (const StemJobInfo& job : relay.progressJobs()) {
      const std::string text = describe(job);
      if (std::find(jobs.begin(), jobs.end(), text) == jobs.end()) jobs.push_back(text);
    }
    return jobs;
  }
  // Waits until the key has no work in its first ten segments. The fixture's tracks have three, so
  // that range covers them whole. Tests call it before asking again, because work still under way
  // would also keep a new request from making jobs.
  bool idle(const std::string& key) const {
    return eventually([&] { return !controller->hasWork(key, 0, 10 * kSegment); });
  }
  bool sentProcessRequests(std::size_t count) const {
    return eventually([&] {
      std::size_t sent = 0;
      for (const json& line : fake->receivedJson()) sent += line["cmd"] == "process" ? 1 : 0;
      return sent >= count;
    });
  }

  TempFolder folder;
  ModelsFolder models;
  StemMix mix;
  ToneSource source;
  RecordingRelay relay;
  std::unique_ptr<FakeScript> fake;
  // Declared last so that it is also destroyed first by default: it holds a pointer to `relay`,
  // and its provider refers to `source`.
  std::unique_ptr<StemsController> controller;
};

// The stand-in holds the first process request until the gate "first" opens, then answers every
// request with the stems layout.
json heldFirstJob() {
  // There is one scripted step, so the wait applies to the first request alone and later ones fall
  // through to the plain result. Holding that request keeps whatever is asked for next in the
  // queue, where its order can be observed.
  return {{"steps", {{{"out", {json{{"waitFile", "@gates/first"}}, stemsReply()}}}}}, {"result", stemsResult()}};
}

TEST(StemServiceController, APlanSeparatesWhatItsClipsCallForInTheOrderTheyPlay) {
  Controller fixture(2);
  StemsController& controller = *fixture.controller;
  // With the first flag false the jobs are for stems-fast; the tests that pass true get stems
  // instead. Each track yields two jobs, one for segments 0 and 1 and one for segment 2, so two
  // tracks make the four "done" reports waited for.
  controller.plan(fixture.mix.schedule, *fixture.mix.controls, 0, 60, false, false);
  ASSERT_TRUE(fixture.relay.waitFor("done ", 4));
  EXPECT_EQ(fixture.relay.reports("done "),
            (std::vector<std::string>{"done a0 stems-fast 0+617400 beat 0 on CPU",
                                      "done a0 stems-fast 617400+308700 beat 15 on CPU",
                                      "done a1 stems-fast 0+617400 beat 15 on CPU",
                                      "done a1 stems-fast 617400+308700 beat 30 on CPU"}));
  const std::vector<std::string> reports = fixture.relay.reports();
  EXPECT_EQ(std::count(reports.begin(), reports.end(), "state available"), 1);
  // The ready report has to come directly before its job's done report, hence the look at the very
  // next entry. Both iterators point into the one copy of the reports taken above, which is what
  // makes comparing their positions below meaningful.
  const auto ready = std::find(reports.begin(), reports.end(), "ready a0 stems-fast 0 1");
  ASSERT_NE(ready, reports.end());
  EXPECT_EQ(*(ready + 1), "done a0 stems-fast 0+617400 beat 0 on CPU");
  EXPECT_LT(std::find(reports.begin(), reports.end(), "state available"), ready);
  EXPECT_TRUE(controller.isCached("a1", FileType::stemsFast, 2));

  // Asked for already: the same plan makes nothing more.
  ASSERT_TRUE(fixture.idle("a1"));
  // Counted once the last track is idle, so that no late report of the first plan can be mistaken
  // for one caused by the second.
  const std::size_t count = fixture.relay.reports().size();
  controller.plan(fixture.mix.schedule, *fixture.mix.controls, 0, 60, false, false);
  controller.planAround(fixture.mix.schedule, *fixture.mix.controls, 0, false);
  // Silence is the expected result, so there is no report to wait for. The pause gives a wrongly
  // made job time to show itself before the count is compared.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(fixture.relay.reports().size(), count);
}

// a1 has no source, so both of its jobs fail while a0's two succeed. Planning again must leave a1
// alone until one of three calls drops the remembered failures.
TEST(StemServiceController, FailedSegmentsAreNotAskedForAgainUntilForgotten) {
  Controller fixture(2, json{{"result", stemsResult()}}, {"a1"});
  StemsController& controller = *fixture.controller;
  const auto plan = [&] { controller.plan(fixture.mix.schedule, *fixture.mix.controls, 0, 60, true, false); };
  const auto failures = [&] { return fixture.relay.reports("failed a1").size(); };
  plan();
  ASSERT_TRUE(fixture.relay.waitFor("failed a1", 2));
  // Both tracks must be idle before the next plan. Otherwise a pending job, not the remembered
  // failure, could be the reason why nothing new is asked for.
  ASSERT_TRUE(fixture.idle("a0") && fixture.idle("a1"));
  EXPECT_EQ(fixture.relay.reports("failed "),
            (std::vector<std::string>{"failed a1 stems 0+617400 beat 15 FAILED: no source for a1",
                                      "failed a1 stems 617400+308700 beat 30 FAILED: no source for a1"}));
  plan();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(failures(), 2u);

  // Three separate ways to forget: everything, one track, and a configure call that names the
  // device already in use. Each round starts from the failures of the round before, so the total
  // goes from 2 to 4, 6 and 8, and a call that forgot nothing would leave the wait unmet.
  for (const auto& forget : std::vector<std::function<void()>>{
           [&] { controller.forgetFailures(); }, [&] { controller.clear("a1"); },
           [&] { controller.configure("cpu", 10000); }}) {
    const std::size_t before = failures();
    forget();
    plan();
    ASSERT_TRUE(fixture.relay.waitFor("failed a1", before + 2));
    ASSERT_TRUE(fixture.idle("a1"));
  }
  // a0's segments are cached: the plans after the first asked for none of them.
  EXPECT_EQ(fixture.relay.reports("done ").size(), 2u);
}

// The held a1 job keeps the queue still while preparations with shared, repeated, empty and
// cancelled ranges are made. The job counts in the answers include jobs that a preparation merely
// waits for, not just those it created.
TEST(StemServiceController, PreparationsAnswerOnceWhenTheJobsTheyWaitForHaveEnded) {
  Controller fixture(3, heldFirstJob());
  StemsController& controller = *fixture.controller;
  const schedule::ExportSchedule& schedule = fixture.mix.schedule;
  const schedule::ControlSource& controls = *fixture.mix.controls;
  controller.separateTrack("a1", FileType::stems, kMixSourceFrames, 44100);  // group 1, job 2: held
  ASSERT_TRUE(fixture.sentProcessRequests(1));
  controller.separateTrack("a0", FileType::stems, kMixSourceFrames, 44100);  // group 3, job 4: queued
  // Its segments are job 4's: it waits for that job although it made none.
  controller.prepare("p", schedule, controls, 0, 8, true, false);
  // An empty range, from beat 10 to beat 10, has nothing to wait for and is answered at once with
  // 0 jobs.
  controller.prepare("e", schedule, controls, 10, 10, true, false);
  // a2's first segments (a new job) and a1's (the running job).
  controller.prepare("q", schedule, controls, 30, 38, true, false);
  // Again: the first one's queued job goes, unanswered as a preparation.
  controller.prepare("q", schedule, controls, 30, 38, true, false);
  // a2's first segments (the second q's job) and its last (a new job), cancelled at once.
  controller.prepare("c", schedule, controls, 38, 46, true, false);
  // Cancelling answers "c" with both of its jobs counted as failed, yet only its own new job, at
  // beat 45, is really cancelled. The one it shares with the second "q" stays queued, as the a2
  // entry in the final start order shows. The unknown name in the next call draws no answer.
  controller.cancelPrepare("c");
  controller.cancelPrepare("unknown");
  // Read without waiting, while the gate is still shut: these answers and cancellations must
  // already be there when the calls return. The failure at beat 30 belongs to the first "q", whose
  // job was dropped when the second replaced it.
  EXPECT_EQ(fixture.relay.reports("prepared "),
            (std::vector<std::string>{"prepared e 10-10 jobs 0 failed 0", "prepared c 38-46 jobs 2 failed 2"}));
  EXPECT_EQ(fixture.relay.reports("failed "),
            (std::vector<std::string>{"failed a2 stems 0+617400 beat 30 cancelled: Cancelled",
                                      "failed a2 stems 617400+308700 beat 45 cancelled: Cancelled"}));
  fixture.fake->release("first");
  // The count includes the two answers already given, so this waits for "p" and "q". "p" comes
  // first because a0's job runs ahead of a2's, and "q" needs both a1's job and a2's.
  ASSERT_TRUE(fixture.relay.waitFor("prepared ", 4));
  ASSERT_TRUE(fixture.relay.waitFor("separated ", 2));
  ASSERT_TRUE(fixture.idle("a2"));
  EXPECT_EQ(fixture.relay.reports("prepared "),
            (std::vector<std::string>{"prepared e 10-10 jobs 0 failed 0", "prepared c 38-46 jobs 2 failed 2",
                                      "prepared p 0-8 jobs 1 failed 0", "prepared q 30-38 jobs 2 failed 0"}));
  EXPECT_EQ(fixture.relay.reports("separated "),
            (std::vector<std::string>{"separated a1 stems jobs 1 failed 0 complete",
                                      "separated a0 stems jobs 1 failed 0 complete"}));
  EXPECT_EQ(fixture.started(),
            (std::vector<std::string>{"a1 stems 0+926100 part 0/1", "a0 stems 0+926100 part 0/1",
                                      "a2 stems 0+617400 beat 30"}));
}

// Beats alone do not decide the order. a0's job at beat 0 runs after the one at beat 15, because
// `retain` put it behind the later plan. a2's job, asked for by a seek, stays behind both.
TEST(StemServiceController, RetainedJobsRunAfterTheNextPlanAndSeeksAfterPlays) {
  Controller fixture(3, heldFirstJob());
  StemsController& controller = *fixture.controller;
  const schedule::ExportSchedule& schedule = fixture.mix.schedule;
  const schedule::ControlSource& controls = *fixture.mix.controls;
  controller.separateTrack("a1", FileType::stems, kMixSourceFrames, 44100);
  ASSERT_TRUE(fixture.sentProcessRequests(1));
  controller.plan(schedule, controls, 0, 1, true, false);   // a0's first segments at beat 0
  controller.planAround(schedule, controls, 45, true);      // a2's later segments, behind plays
  controller.retain(schedule);                              // both move behind the coming plan
  controller.plan(schedule, controls, 15, 1, true, false);  // a0's last segment at beat 15
  fixture.fake->release("first");
  ASSERT_TRUE(fixture.relay.waitFor("done ", 4));
  EXPECT_EQ(fixture.started(),
            (std::vector<std::string>{"a1 stems 0+926100 part 0/1", "a0 stems 617400+308700 beat 15",
                                      "a0 stems 0+617400 beat 0", "a2 stems 308700+617400 beat 45"}));
}

// Blocking reads return the ids of the jobs made for them. An empty list means nothing new was
// asked for, whether the segments are already pending or have failed before; the test goes through
// both cases.
TEST(StemServiceController, StemReadsAskForBlockingJobsAndRememberTheirFailures) {
  Controller fixture(2, heldFirstJob(), {"gone"});
  StemsController& controller = *fixture.controller;
  controller.separateTrack("a1", FileType::stems, kMixSourceFrames, 44100);
  ASSERT_TRUE(fixture.sentProcessRequests(1));
  // Frame 400000 lies in segment 1, since 400000 / 308700 is about 1.3, so the job starts at frame
  // 308700 and runs to the end of segment 2. The second read makes no job, which is why one id
  // comes back and segment 0 has no work below. Beat 12.5 appears as 12 in the reports.
  const std::vector<render::StemReadSpan> reads{{1, 400000, 1000, 12.5}, {7, 0, 1000, 1}};
  const std::vector<std::uint64_t> ids = controller.requestReads({"a0", kMixSourceFrames, kMixSourceFrames, false},
                                                                 reads, true, 3.0);
  ASSERT_EQ(ids.size(), 1u);
  // The end of the range is exclusive: one frame at the start of segment 1 finds the job, while
  // the range that stops at 308700 does not.
  EXPECT_TRUE(controller.hasWork("a0", 308700, 308701));
  EXPECT_FALSE(controller.hasWork("a0", 0, 308700));
  // Asked for already.
  EXPECT_TRUE(controller.requestReads({"a0", kMixSourceFrames, kMixSourceFrames, false}, reads, true, 3.0).empty());
  const std::vector<std::uint64_t> gone = controller.requestReads({"gone", kMixSourceFrames, kMixSourceFrames, false},
                                                                  {reads[0]}, true, 2.0);
  ASSERT_EQ(gone.size(), 1u);
  fixture.fake->release("first");
  ASSERT_TRUE(fixture.relay.waitFor("failed gone"));
  // Once idle, the track has no pending job left, so the empty answer to the repeated read below
  // can come only from the remembered failure.
  ASSERT_TRUE(fixture.idle("gone"));
  EXPECT_EQ(fixture.relay.reports("failed "),
            std::vector<std::string>{"failed gone stems 308700+617400 blocking beat 12 FAILED: no source for gone"});
  EXPECT_TRUE(controller.requestReads({"gone", kMixSourceFrames, kMixSourceFrames, false}, {reads[0]}, true, 2.0).empty());
  ASSERT_TRUE(fixture.relay.waitFor("done a0"));
  EXPECT_EQ(fixture.relay.reports("done a0"), std::vector<std::string>{"done a0 stems 308700+617400 blocking beat 12 on Fake"});
}

// Covers the four ways a whole track is reported: after its job has run, at once from the cache,
// at once with a length of zero frames, and at once for an unknown track. The last two count no
// failed jobs but are still incomplete.
TEST(StemServiceController, WholeTracksAreReportedWhenSeparatedOrAtOnce) {
  Controller fixture(2);
  StemsController& controller = *fixture.controller;
  controller.separateTrack("a0", FileType::stems, kMixSourceFrames, 44100);
  ASSERT_TRUE(fixture.relay.waitFor("separated "));
  ASSERT_TRUE(fixture.idle("a0"));
  controller.separateTrack("a0", FileType::stems, kMixSourceFrames, 44100);
  controller.separateTrack("a1", FileType::stems, 0, 44100);
  controller.reportUnknownTrack("x", "Stems");
  // No wait is needed here: the last three answers are given within their calls. An unknown
  // track's type is passed on as written, so "Stems" keeps its capital letter.
  EXPECT_EQ(fixture.relay.reports("separated "),
            (std::vector<std::string>{"separated a0 stems jobs 1 failed 0 complete",
                                      "separated a0 stems jobs 0 failed 0 complete",
                                      "separated a1 stems jobs 0 failed 0 incomplete",
                                      "separated x Stems jobs 0 failed 0 incomplete"}));
  // A single done report shows that the repeated request made no job. That one job spans 926100
  // frames, which is three segments, and each of them must be in the cache.
  EXPECT_EQ(fixture.relay.reports("done "), std::vector<std::string>{"done a0 stems 0+926100 part 0/1 on CPU"});
  for (std::int32_t segment = 0; segment < 3; ++segment) EXPECT_TRUE(controller.isCached("a0", FileType::stems, segment));
}

TEST(StemServiceController, TheDeviceChoosesTheModelOfMdxVocals) {
  Controller fixture(2, json::object());
  StemsController& controller = *fixture.controller;
  controller.separateTrack("a0", FileType::mdxVocals, kMixSourceFrames, 44100);
  ASSERT_TRUE(fixture.relay.waitFor("separated a0"));
  ASSERT_TRUE(fixture.idle("a0"));  // no job runs: the restart cancels none
  ::testing::internal::CaptureStderr();
  // The capture has to be running before this call, because the warning is written while the new
  // device is being applied.
  controller.configure("auto", 10000);
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find("[audio-engine] warning: stems: [stems] restarting the helper for a new device cpu -> auto\n"),
            std::string::npos)
      << logged;
  controller.separateTrack("a1", FileType::mdxVocals, kMixSourceFrames, 44100);
  ASSERT_TRUE(fixture.relay.waitFor("separated a1"));
  std::vector<std::string> models;
  for (const json& line : fixture.fake->receivedJson()) {
    if (line["cmd"] == "process") models.push_back(line["model"].get<std::string>() + " " + line["device"].get<std::string>());
  }
  // The same stem type is asked for twice, so the device is the only setting that differs: the CPU
  // gets mdxInstrumental and "auto" gets mdxVocals.
  EXPECT_EQ(models, (std::vector<std::string>{"mdxInstrumental cpu", "mdxVocals auto"}));
}

// What an export of the fixture's mix waits for, its beats planned one at a time.
std::vector<std::string> exportStems(Controller& fixture, const std::function<bool()>& stop) {
  // A fresh planner for each call, so a second export walks the mix from its first beat again and
  // can save work only through the controller's cache.
  schedule::SchedulePlanner planner(*fixture.mix.project, fixture.mix.settled, *fixture.mix.controls, {});
  return fixture.controller->separateForExport(planner, *fixture.mix.controls, stop);
}

// The export call returns after its jobs have ended, so the cache and the reports are checked
// without waiting. A second export over the full cache leaves the done count at 4. In the last
// case a1 lacks a source for its whole length, yet its reason is listed once.
TEST(StemServiceController, AnExportWaitsForItsStemsAndReportsTheirFailures) {
  {
    Controller fixture(2);
    EXPECT_TRUE(exportStems(fixture, nullptr).empty());
    for (const char* key : {"a0", "a1"}) {
      for (std::int32_t segment = 0; segment < 3; ++segment) {
        EXPECT_TRUE(fixture.controller->isCached(key, FileType::stems, segment)) << key << " " << segment;
      }
    }
    // Full quality, blocking, one job per request.
    EXPECT_EQ(fixture.relay.reports("done "),
              (std::vector<std::string>{"done a0 stems 0+617400 blocking on CPU", "done a0 stems 617400+308700 blocking on CPU",
                                        "done a1 stems 0+617400 blocking on CPU", "done a1 stems 617400+308700 blocking on CPU"}));
    EXPECT_TRUE(exportStems(fixture, nullptr).empty());
    EXPECT_EQ(fixture.relay.reports("done ").size(), 4u);
  }
  {
    Controller fixture(2, json{{"result", stemsResult()}}, {"a1"});
    EXPECT_EQ(exportStems(fixture, nullptr),
              std::vector<std::string>{"no source for a1"});
  }
}

// An export's stems planned a beat at a time through the planner's first pass are those planned
// over the whole schedule of the same mix, at the same beats' times.
TEST(StemServiceController, AnExportPlannedBeatByBeatAsksForWhatTheWholeScheduleAsksFor) {
  for (const int tracks : {1, 3}) {
    SCOPED_TRACE(tracks);
    const StemMix mix(tracks);
    // The window reaches far beyond the mix, so one call plans it whole. Together with `nothing`,
    // which reports no segment as available, this makes both ways of planning ask for everything
    // they need.
    const render::StemPlanOptions options{.window = 1073741823, .noFast = true, .noFastEither = true};
    const render::StemAvailability nothing = [](const std::string&, std::int32_t, std::int64_t) { return false; };
    render::StemsPlanState wholeState;
    // The window plan and the export reads share one state and are joined in that order. The
    // beat-by-beat side below does the same with a state of its own, because the final comparison
    // covers the order of the requests as well as their content.
    std::vector<render::StemRequest> whole =
        render::planWindow(mix.schedule, *mix.controls, mix.schedule.beats.front().beat, options, nothing, wholeState);
    for (render::StemRequest& read : render::planExportReads(mix.schedule, options, nothing, wholeState)) {
      whole.push_back(std::move(read));
    }
    std::vector<std::pair<std::int32_t, double>> wholeTimes;
    for (const schedule::BeatPlan& beat : mix.schedule.beats) wholeTimes.emplace_back(beat.beat, beat.renderTime);

    schedule::SchedulePlanner planner(*mix.project, mix.settled, *mix.controls, {});
    const render::StemClipSources sources(planner.schedule());
    render::StemsPlanState state;
    std::vector<render::StemRequest> byBeat;
    std::vector<std::pair<std::int32_t, double>> times;
    // `survey` hands over one beat at a time, and the requests pile up in `byBeat` across the
    // calls. It must return true, meaning that the pass ran to its end, or the comparison would be
    // made on part of the mix.
    ASSERT_TRUE(planner.survey(nullptr, [&](const schedule::BeatPlan& beat) {
      render::planBeatStems(beat, *mix.controls, sources, options, nothing, state, byBeat);
      times.emplace_back(beat.beat, beat.renderTime);
    }));
    for (render::StemRequest& read : render::planExportReads(planner.schedule(), options, nothing, state)) {
      byBeat.push_back(std::move(read));
    }
    EXPECT_EQ(byBeat.size(), static_cast<std::size_t>(2 * tracks)) << "two requests of each 16-s track";
    EXPECT_EQ(byBeat, whole);
    EXPECT_EQ(times, wholeTimes);
  }
}

// The export's beats are planned one at a time: at each look at the stop the plan holds at most one
// beat, and a stop during the planning queues nothing.
TEST(StemServiceController, AnExportPlansItsBeatsOneAtATimeAndAStopThenQueuesNothing) {
  // Zero stands for an export that is not stopped, and 20 for one stopped at the twentieth look,
  // while its beats are still being planned.
  for (const std::size_t stopAt : {std::size_t{0}, std::size_t{20}}) {
    SCOPED_TRACE(stopAt);
    Controller fixture(2);
    schedule::SchedulePlanner planner(*fixture.mix.project, fixture.mix.settled, *fixture.mix.controls, {});
    std::size_t looks = 0;
    std::size_t mostHeld = 0;
    // Runs at each look the export takes at its stop, and notes how many beats the planner holds
    // at that moment. With `stopAt` zero the condition ends early, so `looks` stays 0 and the
    // export runs to its end.
    const auto stop = [&] {
      mostHeld = std::max(mostHeld, planner.schedule().beats.size());
      return stopAt > 0 && ++looks >= stopAt;
    };
    const std::vector<std::string> failures =
        fixture.controller->separateForExport(planner, *fixture.mix.controls, stop);
    EXPECT_TRUE(failures.empty());
    EXPECT_LE(mostHeld, 1u);
    if (stopAt == 0) {
      EXPECT_EQ(fixture.relay.reports("done ").size(), 4u);
    } else {
      // Exactly 20 looks: once told to stop, the export does not ask again. Waiting for both
      // tracks to be idle first lets a wrongly queued job finish and report, so the empty list
      // means that none was made.
      EXPECT_EQ(looks, stopAt);
      for (const char* key : {"a0", "a1"}) EXPECT_TRUE(fixture.idle(key)) << key;
      EXPECT_TRUE(fixture.relay.reports().empty());
    }
  }
}

TEST(StemServiceController, AStoppedExportCancelsItsJobs) {
  Controller fixture(2, heldFirstJob());
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = true;
  });
  const auto started = std::chrono::steady_clock::now();
  const std::vector<std::string> failures =
      exportStems(fixture, [&] { return stop.load(); });
  // Joined before the checks: the thread refers to `stop`, and destroying a thread that is still
  // joinable would end the program.
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_TRUE(failures.empty());
  // The three queued jobs at once; the running one is cancelled with them.
  EXPECT_EQ(fixture.relay.reports("failed ").size(), 3u);
  for (const std::string& report : fixture.relay.reports("failed ")) {
    EXPECT_TRUE(report.ends_with("cancelled: Cancelled")) << report;
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::engine
