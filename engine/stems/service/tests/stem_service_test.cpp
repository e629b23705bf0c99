// The stem service over the stand-in and the real tso-stems: requests merged into jobs, priorities,
// whole tracks in parts, cancels and clears, the crash retry, availability, the idle stop and
// eviction, blocking, configuration, and what its thread does with failures of its callers.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/stems/segment_file_name.h"
#include "engine/stems/service/stem_service.h"
#include "engine/stems/service/tests/stem_test_support.h"
#include "engine/stems/stem_segment.h"

namespace tessaro::audio_engine::stems {
namespace {

using namespace testing;
using Call = RecordingStemEvents::Call;

// Frames in one segment. Requests and jobs count in frames, so segment 4 starts at frame 4 *
// 308700 = 1234800.
constexpr std::int64_t kSegment = 308700;

// A stand-in whose first process request waits for the gate "first", and that then answers every
// request with the stems layout, so that jobs queue up behind the first while a test arranges them.
json heldFirstJob() {
  return {{"steps", {{{"out", {json{{"waitFile", "@gates/first"}}, stemsReply()}}}}}, {"result", stemsResult()}};
}

// A stand-in whose first process request is answered only by the cancel that follows it.
json cancellableFirstJob() {
  // Each request uses up one step. The empty output leaves the process request (id 2, after the
  // greeting's 1) without an answer; the cancel (id 3) then writes a line for {prevId}, so the
  // error ends request 2 and not the cancel itself.
  return {{"steps",
           {{{"out", json::array()}},
            {{"out", {R"({"error":{"code":"CANCELLED","message":"Cancelled"},"id":{prevId},"ok":false})"}}}}},
          {"result", stemsResult()}};
}

class Service {
 public:
  // Without a provider of the test's own, start() falls back to the tone source.
  explicit Service(const json& script, StemSourceProvider provider = nullptr)
      : script_(script), provider_(std::move(provider)) {
    options.cacheDirectory = folder.file("cache");
    options.helper = fakeProgram();
    options.helperArguments = script_.arguments();
    options.models = models.path();
    options.device = "cpu";
    // A job held at a gate makes no progress, so a test has to open the gate within these 10 s.
    options.stallBeforeProgressMs = 10000;
    options.stallAfterProgressMs = 10000;
    options.helloTimeoutMs = 5000;
    options.shutdownGraceMs = 1000;
    options.log = log.callback();
  }
  ~Service() {
    // A failed ASSERT returns from the test at once and can leave the gate shut, so it is opened
    // here before the service is ended.
    script_.release("first");
    // The script and the provider are declared after the service and would be destroyed before it;
    // ending it here keeps both alive until its work is over.
    service.reset();
  }

  // Reads the options as they are now; later changes to the fixture's options reach the service
  // only through configure().
  StemService& start() {
    if (!provider_) provider_ = source.provider();
    service = std::make_unique<StemService>(options, provider_, &events);
    return *service;
  }
  void release() const { script_.release("first"); }
  const FakeScript& script() const { return script_; }
  // Waits until the job has started (its first progress event came).
  bool started(std::uint64_t id) const {
    return eventually([&] {
      for (const Call& call : events.calls()) {
        if (call.what == "progress" && call.job.id == id) return true;
      }
      return false;
    });
  }
  // Waits until the stand-in has received this many process requests.
  bool sent(std::size_t processRequests) const {
    // Greetings, cancels and shutdowns are received too but are not counted. The comparison is >=
    // because more requests may arrive between two looks.
    return eventually([&] {
      std::size_t count = 0;
      for (const json& line : script_.receivedJson()) count += line["cmd"] == "process" ? 1 : 0;
      return count >= processRequests;
    });
  }
  // The jobs in the order they started.
  std::vector<StemJob> startedJobs() const {
    // Keeps the job as its first progress event carried it, so priority and blocking are those of
    // that moment. setBlocking() also reports progress for queued jobs, so the list gives the
    // starting order only where a test has not called it.
    std::vector<StemJob> jobs;
    for (const Call& call : events.calls()) {
      if (call.what != "progress") continue;
      if (std::none_of(jobs.begin(), jobs.end(), [&](const StemJob& job) { return job.id == call.job.id; })) {
        jobs.push_back(call.job);
      }
    }
    return jobs;
  }
  // Uses the options given at the start, so it still points to the first folder after a
  // configure() that names another.
  fs::path cacheFile(const std::string& key, FileType type, std::int32_t index) const {
    return options.cacheDirectory / segmentFileName(key, type, index);
  }
  // Writes 16 samples per plane instead of a whole segment: enough for a file to count as cached,
  // but not for a test that looks at its audio. All the spans view the one buffer, which has to
  // live until the write returns.
  void writeCached(const std::string& key, FileType type, std::int32_t index) const {
    const std::vector<float> plane(16, 0.25f);
    std::vector<std::span<const float>> planes(static_cast<std::size_t>(fileTypeInfo(type).planes), plane);
    writeSegmentFile(options.cacheDirectory, key, type, index, planes);
  }

  TempFolder folder;
  ModelsFolder models;
  // Six segments of sound, the same length that requestOf() gives as the track's, so segments 0 to
  // 5 can be asked for.
  ToneSource source{6 * kSegment};
  RecordingLog log;
  RecordingStemEvents events;
  StemServiceOptions options;
  // Null until start(). Tests with their own listener leave it null and build a service from the
  // options; they declare it after the fixture, so that it ends first.
  std::unique_ptr<StemService> service;

 private:
  FakeScript script_;
  StemSourceProvider provider_;
};

// Turns segment numbers into frames: (“k”, 4, 1) asks for frames 1234800 up to 1543500. Only
// stemsFast gets the fast model; every other type, mdxVocals included, goes with demucs.
StemRequest requestOf(const std::string& key, std::int64_t firstSegment, std::int64_t segments,
                      FileType type = FileType::stems) {
  const StemModel model = type == FileType::stemsFast ? StemModel::demucsFast : StemModel::demucs;
  return {key, type, model, firstSegment * kSegment, segments * kSegment, 6 * kSegment, true};
}

TEST(StemServiceQueue, RequestsBecomeJobsForRunsOfMissingSegments) {
  Service fixture(heldFirstJob());
  fixture.writeCached("k", FileType::stems, 2);
  fixture.writeCached("k", FileType::stems, 3);
  StemService& service = fixture.start();
  // Job 1 is held at the gate, so the requests below meet a running job, two cached segments and a
  // queue that stays as it is.
  const auto first = service.request(requestOf("k", 5, 1), 0, false);
  ASSERT_EQ(first, std::vector<std::uint64_t>{1});
  ASSERT_TRUE(fixture.started(1));

  // Segments 2 and 3 are cached, 5 is being made: two jobs with consecutive ids.
  EXPECT_EQ(service.request(requestOf("k", 0, 6), 10, false), (std::vector<std::uint64_t>{2, 3}));
  // jobsFor() gives the jobs that overlap a request, the running one included, in order of id:
  // segments 1 to 5 touch job 2 (segment 1), job 3 (segment 4) and job 1 (segment 5).
  EXPECT_EQ(service.jobsFor(requestOf("k", 0, 1)), std::vector<std::uint64_t>{2});
  EXPECT_EQ(service.jobsFor(requestOf("k", 1, 5)), (std::vector<std::uint64_t>{1, 2, 3}));
  // Another file type or another key shares no work, even for the same frames.
  EXPECT_TRUE(service.jobsFor(requestOf("k", 0, 6, FileType::stemsFast)).empty());
  EXPECT_TRUE(service.jobsFor(requestOf("other", 0, 6)).empty());
  // Everything cached or on its way: no new job; a queued segment takes the lower priority and
  // the blocking of either request.
  EXPECT_TRUE(service.request(requestOf("k", 0, 6), 20, false).empty());
  EXPECT_TRUE(service.request(requestOf("k", 4, 1), 5, true).empty());
  // A segment of the running job.
  EXPECT_TRUE(service.request(requestOf("k", 5, 1), 0, true).empty());
  // hasWork() takes frames with an exclusive end: one frame is enough to touch a job, while the
  // range from 2 * kSegment to 4 * kSegment touches neither job 2, which ends where it begins, nor
  // job 3, which begins where it ends.
  EXPECT_TRUE(service.hasWork("k", 0, 1));
  EXPECT_TRUE(service.hasWork("k", 5 * kSegment, 5 * kSegment + 1));
  EXPECT_FALSE(service.hasWork("k", 2 * kSegment, 4 * kSegment));
  EXPECT_FALSE(service.hasWork("j", 0, 6 * kSegment));
  // A request of no length gives no job.
  EXPECT_TRUE(service.request({"k", FileType::stems, StemModel::demucs, 0, 0, 0, true}, 0, false).empty());

  fixture.release();
  ASSERT_TRUE(fixture.events.waitForEnded(3));
  const std::vector<StemJob> jobs = fixture.startedJobs();
  ASSERT_EQ(jobs.size(), 3u);
  // Job 3 (segment 4) was lowered to priority 5 and made blocking: it runs before job 2.
  EXPECT_EQ(jobs[1].id, 3u);
  EXPECT_EQ(jobs[1].start, 4 * kSegment);
  EXPECT_EQ(jobs[1].length, kSegment);
  // Segment 4 was asked for with 10, 20 and 5; the lowest is kept, and the later 20 did not raise
  // it.
  EXPECT_EQ(jobs[1].priority, 5);
  EXPECT_TRUE(jobs[1].blocking);
  EXPECT_EQ(jobs[2].id, 2u);
  EXPECT_EQ(jobs[2].start, 0);
  EXPECT_EQ(jobs[2].length, 2 * kSegment);
  EXPECT_FALSE(jobs[2].blocking);
  // The first success brings the availability, and each job's segments are announced before the
  // job itself is reported as separated.
  EXPECT_EQ(fixture.events.outcomes(),
            (std::vector<std::string>{"availability true", "segmentsReady k 5", "separated 1", "segmentsReady k 4",
                                      "separated 3", "segmentsReady k 0 1", "separated 2"}));
  service.waitFor({1, 2, 3, 99}, nullptr);  // none of them queued or running: at once
  EXPECT_TRUE(service.isCached("k", FileType::stems, 0));
  EXPECT_TRUE(service.isCached("k", FileType::stems, 5));
  EXPECT_FALSE(service.hasWork("k", 0, 6 * kSegment));
}

TEST(StemServiceQueue, TheLowestPriorityRunsFirstThenTheLowerId) {
  Service fixture(heldFirstJob());
  StemService& service = fixture.start();
  // Occupies the worker, so that the five jobs below are all queued before the next one is chosen.
  service.request(requestOf("k", 0, 1), 0, false);
  ASSERT_TRUE(fixture.started(1));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  service.request(requestOf("k", 1, 1), 3, false);    // 2
  service.request(requestOf("k", 2, 1), 1, false);    // 3
  service.request(requestOf("k", 3, 1), 3, false);    // 4
  service.request(requestOf("k", 4, 1), nan, false);  // 5: never chosen over a number
  service.request(requestOf("k", 5, 1), -1, false);   // 6
  // The queued priorities 3, 1, 3 and -1 become 13, 11, 13 and 9, which keeps their order; NaN
  // stays NaN. Jobs 2 and 4 tie at 13, and the lower id goes first.
  service.shiftPriorities(10);
  fixture.release();
  ASSERT_TRUE(fixture.events.waitForEnded(6));
  std::vector<std::uint64_t> order;
  for (const StemJob& job : fixture.startedJobs()) order.push_back(job.id);
  EXPECT_EQ(order, (std::vector<std::uint64_t>{1, 6, 3, 2, 4, 5}));
  // Job 6, started second: -1 + 10.
  EXPECT_EQ(fixture.startedJobs()[1].priority, 9);
}

TEST(StemServiceQueue, AWholeTrackGoesInPartsOfAGroup) {
  Service fixture(heldFirstJob());
  StemService& service = fixture.start();
  // Another file type on purpose: a running stems job for segment 0 would already cover the start
  // of the track, and the first part would no longer be four segments long.
  service.request(requestOf("k", 0, 1, FileType::mdxVocals), 0, false);
  ASSERT_TRUE(fixture.started(1));
  EXPECT_TRUE(service.requestTrack("k", FileType::stems, StemModel::demucs, 0, 44100, 7, 4).empty());
  // No frames, no group; then the group takes id 2; ten segments (the last one short) in parts of 4, 4 and 2.
  const std::int64_t frames = 9 * kSegment + 1000;
  EXPECT_EQ(service.requestTrack("k", FileType::stems, StemModel::demucs, frames, 44100, 7, 4),
            (std::vector<std::uint64_t>{3, 4, 5}));
  fixture.release();
  ASSERT_TRUE(fixture.events.waitForEnded(4));
  const std::vector<StemJob> jobs = fixture.startedJobs();
  ASSERT_EQ(jobs.size(), 4u);
  for (int part = 0; part < 3; ++part) {
    // Entry 0 is the mdxVocals job that held the worker.
    const StemJob& job = jobs[static_cast<std::size_t>(part + 1)];
    EXPECT_EQ(job.group, 2u);
    EXPECT_EQ(job.part, part);
    EXPECT_EQ(job.parts, 3);
    EXPECT_EQ(job.start, 4 * part * kSegment);
    // Lengths are whole segments: the last part starts at frame 2469600 and is 617400 long, though
    // only 309700 frames of the source are left there.
    EXPECT_EQ(job.length, (part < 2 ? 4 : 2) * kSegment);
    EXPECT_EQ(job.sourceFrames, frames);
    EXPECT_TRUE(job.context);
    // The parts get 7, 7.000001 and 7.000002: they run in order, yet all of them come before a job
    // of priority 8.
    EXPECT_DOUBLE_EQ(job.priority, 7 + part * 0.000001);
  }
}

TEST(StemServiceQueue, CancelsReportQueuedJobsAtOnceAndTheRunningOneWhenItEnds) {
  Service fixture(cancellableFirstJob());
  StemService& service = fixture.start();
  service.request(requestOf("a", 0, 1), 0, false);  // 1, running
  ASSERT_TRUE(fixture.sent(1));
  service.request(requestOf("a", 1, 1), 1, false);  // 2
  service.request(requestOf("b", 0, 1), 1, false);  // 3
  service.request(requestOf("b", 1, 1), 1, false);  // 4
  // With false, a running job named in the list is left alone: only job 3 is cancelled.
  service.cancel(std::vector<std::uint64_t>{3, 1}, false);  // the running one stays
  // Read without waiting, so this also requires failed() to be called before cancel() returns.
  EXPECT_EQ(fixture.events.outcomes(), std::vector<std::string>{"failed 3 cancelled Cancelled"});
  service.cancel("");
  ASSERT_TRUE(fixture.events.waitForEnded(4));
  EXPECT_EQ(fixture.events.outcomes(),
            (std::vector<std::string>{"failed 3 cancelled Cancelled", "failed 2 cancelled Cancelled",
                                      "failed 4 cancelled Cancelled", "failed 1 cancelled Cancelled"}));
  // The cancelled running job is not put back, and its segment can be asked for again once it has
  // ended (while it is being reported its segments still count as being made).
  service.waitFor({1}, nullptr);
  // The script's two steps are used up by now, so job 5 gets the plain result. Ids of cancelled
  // jobs are not given out again.
  EXPECT_EQ(service.request(requestOf("a", 0, 1), 0, false), std::vector<std::uint64_t>{5});
  ASSERT_TRUE(fixture.events.waitForEnded(5));
  EXPECT_EQ(fixture.events.outcomes().back(), "separated 5");
  const std::vector<json> sent = fixture.script().receivedJson();
  // These ids count the lines sent to the program and are not job ids: greeting 1, process 2,
  // cancel 3 with target 2.
  EXPECT_EQ(sent.at(2), json({{"cmd", "cancel"}, {"id", 3}, {"target", 2}}));
}

TEST(StemServiceQueue, ClearDeletesTheKeysFilesOnlyAndThoseOfItsRunningJobWhenItEnds) {
  Service fixture(heldFirstJob());
  // Keys whose files once shared names.
  for (const char* key : {"x/y", "x_y", "x\\y"}) fixture.writeCached(key, FileType::stems, 3);
  fixture.writeCached("x/y", FileType::stemsFast, 4);
  StemService& service = fixture.start();
  service.clear("x/y");
  // No job of this key is running, so its files of both types are gone as soon as clear() returns.
  EXPECT_FALSE(fs::exists(fixture.cacheFile("x/y", FileType::stems, 3)));
  EXPECT_FALSE(fs::exists(fixture.cacheFile("x/y", FileType::stemsFast, 4)));
  EXPECT_FALSE(service.isCached("x/y", FileType::stems, 3));
  // The three keys differ only in a character that cannot stand freely in a file name, so this
  // holds only while segmentFileName() gives each key a name of its own.
  EXPECT_TRUE(fs::exists(fixture.cacheFile("x_y", FileType::stems, 3)));
  EXPECT_TRUE(fs::exists(fixture.cacheFile("x\\y", FileType::stems, 3)));

  fixture.writeCached("k", FileType::stems, 4);
  service.request(requestOf("k", 0, 1), 0, false);
  ASSERT_TRUE(fixture.started(1));
  service.request(requestOf("k", 1, 1), 0, false);
  // Comes while job 1 is held at the gate and job 2 is queued, the two cases that clear() treats
  // differently.
  service.clear("k");
  // The queued job is cancelled at once; the files stay while the running job of the key writes.
  EXPECT_EQ(fixture.events.outcomes(), std::vector<std::string>{"failed 2 cancelled Cancelled"});
  EXPECT_TRUE(fs::exists(fixture.cacheFile("k", FileType::stems, 4)));
  fixture.release();
  ASSERT_TRUE(fixture.events.waitForEnded(2));
  // The end of a job is reported before the service lets go of it, so the files can be looked at
  // only after this wait and the next one.
  EXPECT_TRUE(eventually([&] { return !service.hasWork("k", 0, kSegment); }));
  service.waitFor({1}, nullptr);
  EXPECT_FALSE(fs::exists(fixture.cacheFile("k", FileType::stems, 4)));
  // Job 1 finished its work after the clear, and its own new file goes as well.
  EXPECT_FALSE(fs::exists(fixture.cacheFile("k", FileType::stems, 0)));
  EXPECT_FALSE(service.isCached("k", FileType::stems, 0));
  EXPECT_TRUE(fs::exists(fixture.cacheFile("x_y", FileType::stems, 3)));
}

TEST(StemServiceQueue, BlockingChangesAreReportedAsProgress) {
  Service fixture(heldFirstJob());
  StemService& service = fixture.start();
  service.request(requestOf("k", 0, 1), 0, false);
  ASSERT_TRUE(fixture.started(1));
  service.request(requestOf("k", 2, 1), 1, false);  // 2
  service.request(requestOf("j", 2, 1), 1, false);  // 3
  // Progress of the job's start is already recorded; only what comes after this mark belongs to
  // the blocking changes.
  const std::size_t before = fixture.events.calls().size();
  // The range ends one frame into segment 2, so it touches job 1 (segment 0) and job 2 (segment
  // 2). Job 3 has the same frames but another key.
  service.setBlocking({{"k", 0, 2 * kSegment + 1}});
  service.setBlocking({{"k", 0, 2 * kSegment + 1}});  // nothing changes
  std::vector<Call> calls = fixture.events.calls();
  calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(before));
  // Two calls for two setBlocking() calls: the repeated one finds both jobs blocking already and
  // reports nothing.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].job.id, 2u);
  EXPECT_TRUE(calls[0].job.blocking);
  // A queued job has no event yet and is reported with zeros and no device.
  EXPECT_EQ(calls[0].event, json({{"device", ""}, {"progress", 0.0}, {"speed", 0.0}}));
  EXPECT_EQ(calls[1].job.id, 1u);  // the running job, with its last event
  EXPECT_TRUE(calls[1].job.blocking);
  EXPECT_EQ(calls[1].event, json({{"device", ""}, {"progress", 0.0}, {"speed", 0.0}}));
  // An empty list takes the blocking back from both jobs, which is why the loop below finds none
  // of them blocking when separated.
  service.setBlocking({});
  fixture.release();
  ASSERT_TRUE(fixture.events.waitForEnded(3));
  for (const Call& call : fixture.events.calls()) {
    if (call.what == "separated") {
      EXPECT_FALSE(call.job.blocking) << call.job.id;
    }
  }
}

TEST(StemServiceQueue, EveryJobStartsWithProgressAndFailuresOfTheSourceAreItsOwn) {
  // A way for the source to fail and the message that the job must then carry.
  struct Case {
    const char* what;
    StemSourceProvider provider;
    std::string message;
  };
  const Case cases[] = {
      {"no source", [](const std::string&) { return StemSourceReader(); }, "no source for k"},
      {"a provider that throws", [](const std::string&) -> StemSourceReader { throw std::runtime_error("no project"); },
       "no project"},
      {"a provider that throws something else", [](const std::string&) -> StemSourceReader { throw 7; },
       "an exception of no known type"},
      {"a reader that throws",
       [](const std::string&) {
         // Here the provider succeeds and the failure comes later, when the frames are read. The
         // generic parameters fit whatever a reader is called with.
         return StemSourceReader([](auto...) -> bool { throw std::runtime_error("decoder gone"); });
       },
       "decoder gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Service fixture(json::object(), c.provider);
    StemService& service = fixture.start();
    service.request(requestOf("k", 0, 1), 0, false);
    ASSERT_TRUE(fixture.events.waitForEnded(1));
    const std::vector<Call> calls = fixture.events.calls();
    // The opening progress event and the failure, and nothing else: a failing source says nothing
    // about the worker, so no availability is reported.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].what, "progress");
    EXPECT_EQ(calls[0].event, json({{"device", ""}, {"progress", 0.0}, {"speed", 0.0}}));
    EXPECT_EQ(fixture.events.outcomes(), std::vector<std::string>{"failed 1 FAILED " + c.message});
  }
}

TEST(StemServiceQueue, AListenerThatThrowsIsLoggedAndTheServiceGoesOn) {
  // Throws a standard exception from one call and an int from another, since the service has to
  // catch both kinds on its own thread, where an escaping exception would end the whole process.
  class Throwing final : public StemEvents {
   public:
    void progress(const StemJob&, const json&) override { throw std::runtime_error("progress listener"); }
    void separated(const StemJob&, const std::vector<std::int32_t>&, const json&) override { ++separatedJobs; }
    void failed(const StemJob&, const std::string&, const std::string&) override {}
    void segmentsReady(const std::string&, FileType, const std::vector<std::int32_t>&) override { throw 1; }
    void availability(bool, const std::string&) override {}
    // Written on the service's thread and read by the test's.
    std::atomic<int> separatedJobs{0};
  };
  Service fixture(json{{"result", stemsResult()}});
  Throwing listener;
  // Built directly because start() would pass the fixture's own recorder. Declared after the
  // listener, so the service ends while the listener is still there.
  StemService service(fixture.options, fixture.source.provider("k"), &listener);
  service.request(requestOf("k", 0, 1), 0, false);
  // progress() and segmentsReady() both come before separated(), so once this counts, both of
  // their exceptions have been thrown and the log can be checked without waiting.
  ASSERT_TRUE(eventually([&] { return listener.separatedJobs == 1; }));
  EXPECT_TRUE(fixture.log.contains("[stems] a stem listener failed: progress listener"));
  EXPECT_TRUE(fixture.log.contains("[stems] a stem listener failed: an exception of no known type"));
}

TEST(StemServiceWorker, AvailabilityIsReportedOnceAndAnUnavailableWorkerFailsEveryJob) {
  // With answerHello off, the greeting is answered by the step, which claims protocol 2.
  Service fixture(json{{"answerHello", false},
                       {"steps", {{{"out", {R"({"id":{id},"ok":true,"result":{"protocol":2}})"}}}}}});
  StemService& service = fixture.start();
  service.request(requestOf("k", 0, 1), 0, false);
  service.request(requestOf("k", 2, 1), 0, false);
  ASSERT_TRUE(fixture.events.waitForEnded(2));
  const std::string reason = "the stem helper speaks protocol 2, not 1";
  // One availability event for two failed jobs: the second failure repeats the reason but not the
  // event.
  EXPECT_EQ(fixture.events.outcomes(), (std::vector<std::string>{"availability false " + reason,
                                                                 "failed 1 unavailable " + reason,
                                                                 "failed 2 unavailable " + reason}));
  // A new worker program, and the availability is told again once a job succeeds.
  service.waitFor({1, 2}, nullptr);
  // The wait above matters: until jobs 1 and 2 are let go, their segments count as being made, and
  // the requests below could give no new jobs. The script changes before configure(), so that the
  // next program started finds the new one.
  fixture.script().rewrite({{"result", stemsResult()}});
  StemServiceOptions changed = fixture.options;
  changed.device = "auto";
  changed.cacheDirectory = fixture.folder.file("elsewhere");  // the folder stays the first one
  service.configure(changed);
  EXPECT_TRUE(fixture.log.contains("[stems] restarting the helper for a new device cpu -> auto"));
  service.request(requestOf("k", 0, 1), 0, false);
  service.request(requestOf("k", 2, 1), 0, false);
  ASSERT_TRUE(fixture.events.waitForEnded(4));
  std::vector<std::string> outcomes = fixture.events.outcomes();
  // Drops the three outcomes of the first round, checked above.
  outcomes.erase(outcomes.begin(), outcomes.begin() + 3);
  EXPECT_EQ(outcomes, (std::vector<std::string>{"availability true", "segmentsReady k 0", "separated 3",
                                                "segmentsReady k 2", "separated 4"}));
  // The last line received is job 4's process request, which carries the new device.
  EXPECT_EQ(fixture.script().receivedJson().back()["device"], "auto");
  EXPECT_TRUE(fs::exists(fixture.cacheFile("k", FileType::stems, 2)));
  EXPECT_FALSE(fs::exists(fixture.folder.file("elsewhere")));
}

TEST(StemServiceWorker, ConfigureRestartsTheWorkerOnlyForANewProgramDeviceOrModels) {
  Service fixture(cancellableFirstJob());
  StemService& service = fixture.start();
  StemServiceOptions same = fixture.options;
  same.cacheLimitBytes = 1;
  same.idleStopMs = 5;
  same.cacheDirectory = "/elsewhere";
  service.configure(same);
  // No job has been asked for, so no program has been started either, and any line here would come
  // from configure().
  EXPECT_TRUE(fixture.log.lines().empty());

  service.request(requestOf("k", 0, 1), 0, false);
  // The cancel that configure() sends must find the process request already received, as the
  // script's second step answers it.
  ASSERT_TRUE(fixture.sent(1));
  // Starts again from the fixture's options, so device, helper and models are the differences that
  // matter, and all three are named in the one log line.
  StemServiceOptions changed = fixture.options;
  changed.device = "auto";
  changed.helper = "/other/tso-stems";
  changed.models = "/other/models";
  service.configure(changed);
  EXPECT_TRUE(fixture.log.contains("[stems] restarting the helper, cancelling the running job, for a new device cpu -> "
                                   "auto helper /other/tso-stems models /other/models"));
  ASSERT_TRUE(fixture.events.waitForEnded(1));
  EXPECT_EQ(fixture.events.outcomes().back(), "failed 1 cancelled Cancelled");
  // The new program cannot start; the cache folder stayed the one given at construction.
  service.waitFor({1}, nullptr);
  // The same segment as job 1, hence the wait above. A program that cannot be started fails the
  // job as unavailable, not as crashed.
  service.request(requestOf("k", 0, 1), 0, false);
  ASSERT_TRUE(fixture.events.waitForEnded(2));
  EXPECT_EQ(fixture.events.outcomes().back(), "failed 2 unavailable cannot start /other/tso-stems: error 2");
}

TEST(StemServiceWorker, AnIdleWorkerIsStoppedOnceAndStartedAgainByTheNextJob) {
  Service fixture(json{{"result", stemsResult()}});
  fixture.options.idleStopMs = 300;
  StemService& service = fixture.start();
  service.request(requestOf("k", 0, 1), 0, false);
  ASSERT_TRUE(fixture.events.waitForEnded(1));
  ASSERT_TRUE(eventually([&] { return fixture.log.contains("[stems] helper stopped after idling"); },
                         std::chrono::seconds(5)));
  // Four times the idle limit of 300 ms, long enough for a second stop to show up in the log if
  // idling were counted again.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(fixture.log.count("[stems] helper stopped after idling"), 1u);
  EXPECT_EQ(fixture.log.count("[tso-stems supervisor] started "), 1u);
  service.request(requestOf("k", 1, 1), 0, false);
  ASSERT_TRUE(fixture.events.waitForEnded(2));
  EXPECT_EQ(fixture.log.count("[tso-stems supervisor] started "), 2u);
  // The same supervisor greets the new program: its greeting takes the next id.
  const std::vector<json> sent = fixture.script().receivedJson();
  // The lines so far are greeting 1, process 2 and shutdown 3, so the second program is greeted
  // with id 4.
  EXPECT_EQ(sent.at(0), json({{"cmd", "hello"}, {"id", 1}}));
  EXPECT_EQ(sent.at(2), json({{"cmd", "shutdown"}, {"id", 3}}));
}

TEST(StemServiceWorker, EvictionTrimsTheCacheToNinetyPercentOfItsLimit) {
  Service fixture(json{{"result", stemsResult()}});
  // Six old segment files of 1000000 bytes each; the new job's file is 8 x 308700 x 4 bytes.
  const std::vector<float> plane(31250, 0.5f);
  const std::vector<std::span<const float>> planes(8, plane);
  // Segments 0 and 1 belong to "keep" and 2 to 5 to "old", aged from 10 hours down to 5. The
  // protected files are the oldest of all, so by age alone they would go first.
  for (int i = 0; i < 6; ++i) {
    const std::string key = i < 2 ? "keep" : "old";
    writeSegmentFile(fixture.options.cacheDirectory, key, FileType::stems, i, planes);
    fs::last_write_time(fixture.cacheFile(key, FileType::stems, i),
                        fs::file_time_type::clock::now() - std::chrono::hours(10 - i));
  }
  // The new file's 9878400 bytes bring the total to 15878400, above this limit. Three evictions
  // leave 12878400, under the limit but still over the mark; the fourth leaves 11878400 and ends
  // it.
  fixture.options.cacheLimitBytes = 13500000;
  StemService& service = fixture.start();
  // Set before the request, because eviction follows the job.
  service.setProtectedKeys({"keep"});
  EXPECT_TRUE(service.isCached("old", FileType::stems, 2));
  service.request(requestOf("k", 0, 1), 0, false);
  ASSERT_TRUE(fixture.events.waitForEnded(1));
  ASSERT_TRUE(eventually([&] { return fixture.log.count("[stems] evicted ") == 1; }));
  // 15878400 bytes against a mark of 12150000: the four old files go, oldest first, the kept
  // key's stay.
  EXPECT_TRUE(fixture.log.contains("[stems] evicted 4 segment files"));
  for (int i = 2; i < 6; ++i) {
    EXPECT_FALSE(fs::exists(fixture.cacheFile("old", FileType::stems, i)));
    EXPECT_FALSE(service.isCached("old", FileType::stems, i));
  }
  EXPECT_TRUE(fs::exists(fixture.cacheFile("keep", FileType::stems, 0)));
  // The new key is not protected; its file stays because it is the newest and the mark is reached
  // before its turn.
  EXPECT_TRUE(fs::exists(fixture.cacheFile("k", FileType::stems, 0)));
  EXPECT_TRUE(service.isCached("k", FileType::stems, 0));
}

TEST(StemServiceWorker, AFileDeletedBehindTheServiceCountsAsCachedUntilTheNextScan) {
  Service fixture(json::object());
  fixture.writeCached("k", FileType::stems, 0);
  StemService& service = fixture.start();
  EXPECT_TRUE(service.isCached("k", FileType::stems, 0));
  fs::remove(fixture.cacheFile("k", FileType::stems, 0));
  // isCached() answers from what the last scan of the folder found and does not look at the disk.
  EXPECT_TRUE(service.isCached("k", FileType::stems, 0));
  EXPECT_TRUE(eventually([&] { return !service.isCached("k", FileType::stems, 0); }, std::chrono::seconds(5)));
}

TEST(StemServiceWorker, ARealWorkerSeparatesMergedRequestsIntoTheCache) {
  Service fixture(json::object());
  fixture.options.helper = workerProgram();
  fixture.options.helperArguments = {"--log-level", "WARNING"};
  StemService& service = fixture.start();
  // Two neighbouring missing segments make one job, whose segments are announced together but
  // cached in a file each.
  EXPECT_EQ(service.request(requestOf("k", 1, 2), 0, false), std::vector<std::uint64_t>{1});
  ASSERT_TRUE(fixture.events.waitForEnded(1));
  EXPECT_EQ(fixture.events.outcomes(),
            (std::vector<std::string>{"availability true", "segmentsReady k 1 2", "separated 1"}));
  const std::vector<Call> calls = fixture.events.calls();
  const auto progress = std::count_if(calls.begin(), calls.end(), [](const Call& call) { return call.what == "progress"; });
  // One event is the service's own, so at least one has to come from the worker.
  EXPECT_GE(progress, 2);
  writeFloats(fixture.folder.file("left"), fixture.source.left);
  writeFloats(fixture.folder.file("right"), fixture.source.right);
  const std::vector<fs::path> inputs{fixture.folder.file("left"), fixture.folder.file("right")};
  // The expected stems are computed for each segment on its own, from the same input and the
  // segment's first frame and length; expected[0] is segment 1.
  const auto expected = oracle(fixture.folder, {{inputs, kSegment, kSegment}, {inputs, 2 * kSegment, kSegment}});
  EXPECT_LT(largestDifference(readFloats(fixture.cacheFile("k", FileType::stems, 1)), expected[0]), 1e-4);
  EXPECT_LT(largestDifference(readFloats(fixture.cacheFile("k", FileType::stems, 2)), expected[1]), 1e-4);
  EXPECT_TRUE(ownSharedSegments().empty());
}

// Records every call and sends the real worker a signal on its first `times` events of a job (not
// the service's own first event).
class WorkerSignaller final : public StemEvents {
 public:
  // Keeps references to both recorders, which must outlive it.
  WorkerSignaller(RecordingStemEvents& record, RecordingLog& log, int signal, int times)
      : record_(record), log_(log), signal_(signal), times_(times) {}
  // Called on the service's thread. The event is recorded before the signal is sent, so the record
  // is complete whatever the signal does to the worker.
  void progress(const StemJob& job, const json& event) override {
    record_.progress(job, event);
    // Events from the worker have an "event" field; the service's own first event has only device,
    // progress and speed.
    if (event.contains("event") && sent_ < times_) {
      signalled_ = lastPid();
      ::kill(signalled_, signal_);
      ++sent_;
    }
  }
  // From here on the overrides only pass the call on, so that the fixture's waitForEnded() and
  // outcomes() work as they do without this listener.
  void separated(const StemJob& job, const std::vector<std::int32_t>& s, const json& r) override {
    record_.separated(job, s, r);
  }
  void failed(const StemJob& job, const std::string& c, const std::string& m) override { record_.failed(job, c, m); }
  void segmentsReady(const std::string& k, FileType t, const std::vector<std::int32_t>& s) override {
    record_.segmentsReady(k, t, s);
  }
  void availability(bool a, const std::string& r) override { record_.availability(a, r); }
  // The worker signalled last; 0 before the first signal.
  pid_t signalled() const { return signalled_; }

 private:
  // Finds the process id in the supervisor's log, where the rest of the line after the prefix is
  // JSON. The last match wins, because a retried job runs in a new process. The line has to be
  // logged before the worker's first event: with pid 0, kill() signals the caller's own process
  // group.
  pid_t lastPid() const {
    pid_t pid = 0;
    const std::string start = "[tso-stems supervisor] started " + workerProgram().string() + ", ";
    for (const std::string& line : log_.lines()) {
      if (line.starts_with(start)) pid = json::parse(line.substr(start.size()))["pid"].get<pid_t>();
    }
    return pid;
  }
  RecordingStemEvents& record_;
  RecordingLog& log_;
  const int signal_;
  const int times_;
  std::atomic<int> sent_{0};
  // Atomic because the test polls it while the service's thread sets it.
  std::atomic<pid_t> signalled_{0};
};

TEST(StemServiceWorker, AStoppedWorkerHoldsTheServicesEndOnlyForItsGrace) {
  Service fixture(json::object());
  fixture.options.helper = workerProgram();
  fixture.options.helperArguments = {"--log-level", "WARNING"};
  // The service's own limits: a stall would end the job only after a minute.
  fixture.options.stallBeforeProgressMs = 120000;
  fixture.options.stallAfterProgressMs = 60000;
  fixture.options.shutdownGraceMs = 2000;
  // The worker is stopped where it stands at its first event of the separation.
  WorkerSignaller stopper(fixture.events, fixture.log, SIGSTOP, 1);
  // Held by a pointer so that its end can be brought about and timed inside the test.
  auto service = std::make_unique<StemService>(fixture.options, fixture.source.provider("k"), &stopper);
  // All six segments, so that the job is far from done when its first event stops the worker.
  service->request(requestOf("k", 0, 6), 0, false);
  ASSERT_TRUE(eventually([&] { return stopper.signalled() != 0; }));
  const pid_t stopped = stopper.signalled();
  const auto start = std::chrono::steady_clock::now();
  // A stopped process cannot act on a cancel or a shutdown, so the service has to wait out its
  // grace of 2 s and then kill it; SIGKILL works on stopped processes too.
  service.reset();
  const auto took = std::chrono::steady_clock::now() - start;
  // The grace of 2 s and the kill; the bound only tells them from the minute of the stall limit.
  EXPECT_LT(took, std::chrono::seconds(10));
  // No availability event, since no job succeeded before the end.
  EXPECT_EQ(fixture.events.outcomes(), std::vector<std::string>{"failed 1 cancelled Cancelled"});
  // Signal 0 sends nothing and only asks whether the process exists. One that has ended but has
  // not been waited for still exists, so ESRCH also shows that the worker was reaped.
  EXPECT_TRUE(eventually([&] { return ::kill(stopped, 0) != 0 && errno == ESRCH; }, std::chrono::seconds(5)))
      << "the stopped worker was left behind";
  EXPECT_TRUE(ownSharedSegments().empty());
}

TEST(StemServiceWorker, AJobWhoseWorkerCrashesIsRetriedOnce) {
  // One kill hits the first try and lets the retry finish; two kills hit the retry as well.
  for (const int kills : {1, 2}) {
    SCOPED_TRACE(kills);
    Service fixture(json::object());
    fixture.options.helper = workerProgram();
    fixture.options.helperArguments = {"--log-level", "WARNING"};
    WorkerSignaller killer(fixture.events, fixture.log, SIGKILL, kills);
    StemService service(fixture.options, fixture.source.provider("k"), &killer);
    service.request(requestOf("k", 0, 1), 0, false);
    // One ended job in both cases: the first crash is not reported to the listener as a failure.
    ASSERT_TRUE(fixture.events.waitForEnded(1));
    const std::vector<std::string> outcomes = fixture.events.outcomes();
    if (kills == 1) {
      EXPECT_EQ(outcomes, (std::vector<std::string>{"availability true", "segmentsReady k 0", "separated 1"}));
    } else {
      // The retry keeps the job's id, and its crash is final. With no success there is no
      // availability event.
      EXPECT_EQ(outcomes, std::vector<std::string>{"failed 1 crashed the stem helper exited during the request"});
    }
    // The log, unlike the listener, is told of each crash, the retried one included.
    EXPECT_EQ(fixture.log.count("[tso-stems supervisor] crashed: "), static_cast<std::size_t>(kills));
    EXPECT_TRUE(ownSharedSegments().empty());
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::stems
