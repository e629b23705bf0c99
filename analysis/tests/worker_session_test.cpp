// The worker session in this process with fake modules made through its factory, behind a real
// pipe: lanes and their instances, the one-at-a-time turn, progress weights, decoded-audio caches,
// cancels, memory release and job error reports.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <thread>

#include "analysis/audio/audio_buffer.h"
#include "analysis/ipc/audio_block.h"
#include "analysis/ipc/channel.h"
#include "analysis/ipc/exception.h"
#include "analysis/ipc/job_config.h"
#include "analysis/ipc/logger.h"
#include "analysis/ipc/messages.h"
#include "analysis/tests/channel_test_support.h"
#include "analysis/worker/module_factory.h"
#include "analysis/worker/worker_session.h"

namespace inference = tessaro::inference;
namespace ipc = inference::ipc;
namespace worker = inference::worker;
namespace os = tessaro::platform::os;
using inference::testing::RecordingDelegate;
using inference::testing::uniqueName;
using Bytes = std::vector<std::uint8_t>;

namespace {

// What the fake modules did, in order, across every instance.
struct Journal {
  // Guards events. Tests that wait on changed lock it themselves and read events directly inside
  // the predicate.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;
  bool releaseBlocked = false;

  // Notifies on each event, so a waiting test rechecks its predicate as soon as the event it looks
  // for is there.
  void add(const std::string& event) {
    const std::lock_guard lock(mutex);
    events.push_back(event);
    changed.notify_all();
  }
  // Returns a snapshot, so a test can scan it while session threads go on adding. It takes the
  // mutex itself, so calling it with the mutex already held, as inside a wait predicate, would
  // deadlock.
  std::vector<std::string> copy() {
    const std::lock_guard lock(mutex);
    return events;
  }
};

struct FakeBehaviour {
  std::vector<int> percents;  // reported during analyze
  // When false, the session calls analyzeFile with the job's path instead of analyze with decoded
  // samples.
  bool needsAudio = true;
  bool prepares = true;
  // Analyze polls for a cancel and then still returns its result, so a cancelled running task
  // counts as one result.
  bool blocksUntilCancelled = false;
  int deafMs = 0;  // runs this long whatever cancels it
  bool throwsAnalysis = false;
  std::optional<inference::ComputeDevice> runsOn;  // the device a load lowers every other one to
};

// Plays back one FakeBehaviour and writes every call into the shared journal, which is held by
// reference and must outlive all instances.
class FakeModule : public worker::IModule {
 public:
  // The behaviour is copied in here, so a later change in the fixture's map does not reach an
  // instance that already exists.
  FakeModule(std::string name, FakeBehaviour behaviour, Journal& journal)
      : name_(std::move(name)), behaviour_(std::move(behaviour)), journal_(journal) {}

  std::string name() const override { return name_; }
  // Journals the call before giving the verdict, so a refused preparation is counted too.
  bool prepare(std::int32_t backend) override {
    journal_.add(name_ + " prepare " + std::to_string(backend));
    return behaviour_.prepares;
  }
  void load(const std::string& modelsDir, inference::ComputeDevice device) override {
    IModule::load(modelsDir, device);
    // Applied after the base load so that this is the last write to device_. The journal line
    // below names the device asked for, not this one: a key module lowered to the CPU still logs
    // "key load winml-gpu".
    if (behaviour_.runsOn) device_ = *behaviour_.runsOn;
    journal_.add(name_ + " load " + inference::computeDeviceName(device));
  }
  void unload() override {
    IModule::unload();
    journal_.add(name_ + " unload");
  }
  bool needsAudio() const override { return behaviour_.needsAudio; }
  std::string analyze(const inference::audio::AudioBuffer& audio, worker::ProgressFunction progress) override {
    // Clears what an earlier task's cancel may have left, since the same instance serves one task
    // after another.
    clearCancel();
    // The event carries the audio format received, so "key start 22050 1" means 22050 Hz mono.
    // Tests compare the whole string.
    journal_.add(name_ + " start " + std::to_string(audio.sampleRate) + " " + std::to_string(audio.channels()));
    for (const int percent : behaviour_.percents) progress(percent);
    if (behaviour_.blocksUntilCancelled) {
      while (!cancelRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(behaviour_.deafMs));
    // Journaled before the throw, so a failing analysis still leaves a start and end pair.
    journal_.add(name_ + " end");
    if (behaviour_.throwsAnalysis) throw inference::ModelOutputError("outputs out of shape");
    return "{\"module\": \"" + name_ + "\"}";
  }
  std::string analyzeFile(const std::string& path, worker::ProgressFunction progress) override {
    journal_.add(name_ + " file " + path);
    progress(50);
    return "{}";
  }

 private:
  std::string name_;
  FakeBehaviour behaviour_;
  Journal& journal_;
};

// What one job sent to the host, in order of arrival. In progress the name "job" stands for the
// whole job and other names for single modules.
struct Received {
  std::vector<std::pair<std::string, int>> progress;  // name, percent
  std::vector<ipc::ModuleText> results;
  std::vector<ipc::ModuleText> errors;
};

class WorkerSessionFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / uniqueName("tso-worker-session");
    // Creates folder_ along with its subfolder, so the log file opened next has a place to go.
    std::filesystem::create_directories(folder_ / "models");
    inference::Logger::instance().openFile((folder_ / "session.log").string());
  }

  // The order matters: the session is asked to stop and run() is joined before the channel closes,
  // then the session is destroyed, and only then does its folder go.
  void TearDown() override {
    if (channel_) {
      channel_->send(ipc::encodeShutdown());
      // A test may have joined the thread itself, and joining twice would throw.
      if (runner_.joinable()) runner_.join();
      channel_->close();
    } else if (runner_.joinable()) {
      // Reached when start() gave up before the channel existed. A std::thread destroyed while
      // joinable would terminate the whole test program.
      runner_.join();
    }
    session_.reset();
    // The logger is shared by the process, so it is moved off session.log before the folder
    // holding that file is removed.
    inference::Logger::instance().openFile("/dev/null");
    std::filesystem::remove_all(folder_);
  }

  // Builds a session over the named modules (one instance each) and connects it.
  void start(const std::vector<std::string>& names, worker::WorkerSessionConfig config = {}) {
    const std::string pipe = uniqueName("tso-session-test");
    // Listening begins before the session is built, so the pipe is there when run() connects to
    // it.
    server_ = os::NamedChannelServer::listen(pipe);
    // These four fields are overwritten whatever the caller passed; the rest of config is the
    // caller's.
    config.sessionId = "test";
    config.pipeName = pipe;
    config.modelsDir = (folder_ / "models").string();
    config.onJobError = [this](const worker::JobErrorReport& report) {
      // Reports come in from the session while the test body reads the vector on its own thread.
      const std::lock_guard lock(reportsMutex_);
      reports_.push_back(report);
    };
    std::vector<std::unique_ptr<worker::IModule>> modules;
    for (const std::string& name : names) modules.push_back(make(name));
    session_ = std::make_unique<worker::WorkerSession>(
        std::move(config), 1, std::move(modules), [this](const std::string& name) -> std::unique_ptr<worker::IModule> {
          // Affects only the instances the session asks for beyond the first; those in modules
          // were made directly by make().
          if (refuseExtra_) return nullptr;
          return make(name);
        });
    // run() lasts as long as the session, so it needs its own thread. exitCode_ is written there
    // and may be read only after runner_ is joined.
    runner_ = std::thread([this] { exitCode_ = session_->run(); });
    auto accepted = server_.accept(std::chrono::seconds(10));
    ASSERT_TRUE(accepted.has_value());
    channel_ = std::make_unique<ipc::Channel>(std::move(*accepted), host_);
    channel_->start();
    // The session starts its channel after its lanes: a Pong means they run.
    channel_->send(ipc::encodePing(1));
    ASSERT_EQ(host_.waitForMessages(1).size(), 1u);
    // Drops the Pong, so the messages a test counts begin with its own jobs.
    host_.clear();
  }

  // Makes the first instances as well as the extra ones. realModules_ wins over behaviours_, and a
  // name in neither gets a fake with default behaviour.
  std::unique_ptr<worker::IModule> make(const std::string& name) {
    if (realModules_.contains(name)) return worker::createModule(name);
    const auto found = behaviours_.find(name);
    return std::make_unique<FakeModule>(name, found != behaviours_.end() ? found->second : FakeBehaviour{}, journal_);
  }

  Received runJob(std::uint32_t jobId, const std::string& config) {
    // waitComplete scans from the first recorded message, so older ones are dropped before the job
    // is sent.
    host_.clear();
    channel_->send(ipc::encodeJobStart(jobId, config));
    return waitComplete(jobId);
  }

  // Looks at one more message each round until the completion of this job turns up, then sorts
  // what came before it. Because it starts from the first message, it also finds a completion that
  // arrived before the call, provided host_ was not cleared in between. It fails after 10 s
  // without a new message or after 399 messages.
  Received waitComplete(std::uint32_t jobId) {
    Received received;
    for (std::size_t count = 1; count < 400; ++count) {
      const auto messages = host_.waitForMessages(count, std::chrono::seconds(10));
      if (messages.size() < count) break;
      // Messages of other jobs may already follow the one looked at.
      const Bytes& last = messages[count - 1];
      // The first byte is the message type: 10 is a job completion here, and below 7 is progress,
      // 8 a module result and 9 a module error.
      if (last[0] != 10 || ipc::readJobComplete(last) != jobId) continue;
      // Stops at the completion, so anything a job sent after it would be missing from the result
      // and show up as a failed expectation.
      for (const Bytes& message : std::span(messages).first(count)) {
        if (message[0] == 7 && ipc::readProgress(message)->jobId == jobId) {
          received.progress.emplace_back(ipc::readProgress(message)->name, ipc::readProgress(message)->percent);
        } else if (message[0] == 8 && ipc::readModuleText(message)->jobId == jobId) {
          received.results.push_back(*ipc::readModuleText(message));
        } else if (message[0] == 9 && ipc::readModuleText(message)->jobId == jobId) {
          received.errors.push_back(*ipc::readModuleText(message));
        }
      }
      return received;
    }
    ADD_FAILURE() << "no JobComplete for job " << jobId;
    return received;
  }

  // Reads the file afresh on each call. A string kept from an earlier call does not show later
  // lines.
  std::string log() {
    std::ifstream file(folder_ / "session.log");
    return {std::istreambuf_iterator<char>(file), {}};
  }

  // A line the session's threads write after what the test waited for.
  bool logShows(const std::string& text) {
    // Polls for about 5 s, 500 rounds of 10 ms, before giving up.
    for (int i = 0; i < 500; ++i) {
      if (log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Writes a 16-bit stereo sine at 44100 Hz and needs ffmpeg on the PATH. Stereo lets the tests
  // tell a decode that keeps channels from a mono one.
  std::string wav(const std::string& name, double seconds) {
    const std::string path = (folder_ / name).string();
    const std::string command = "ffmpeg -v error -y -f lavfi -i 'sine=frequency=220:sample_rate=44100:duration=" +
                                std::to_string(seconds) + "' -ac 2 -c:a pcm_s16le '" + path + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return path;
  }

  // Builds a job that reads from a file, with no shared block and an empty device for each module.
  // A name given twice becomes two entries, which the cancel test uses to queue tasks.
  static std::string fileJob(const std::string& path, const std::vector<std::string>& modules) {
    std::vector<ipc::JobEntry> jobs;
    for (const std::string& module : modules) jobs.push_back({module, ""});
    return ipc::writeJobConfig(path, "", 0, jobs);
  }

  std::filesystem::path folder_;
  // Must be filled before start(), which makes the instances from it.
  std::map<std::string, FakeBehaviour> behaviours_;
  std::set<std::string> realModules_;  // made by the program's own factory
  bool refuseExtra_ = false;
  // Declared before session_ and so destroyed after it, as the fakes hold a reference to it.
  Journal journal_;
  std::mutex reportsMutex_;
  std::vector<worker::JobErrorReport> reports_;
  os::NamedChannelServer server_;
  std::unique_ptr<worker::WorkerSession> session_;
  std::thread runner_;
  // Stays -1 until run() has returned.
  std::int32_t exitCode_ = -1;
  // Receives what channel_ reads and is declared before it, so it is destroyed later.
  RecordingDelegate host_;
  std::unique_ptr<ipc::Channel> channel_;
};

// Counts whole-string matches, so "beatgrid start 44100 1" does not count a stereo start.
std::size_t countOf(const std::vector<std::string>& events, const std::string& event) {
  return static_cast<std::size_t>(std::count(events.begin(), events.end(), event));
}

TEST_F(WorkerSessionFixture, ProgressIsWeightedByAudioLengthAndNeverGoesBack) {
  // The step from 30 back to 20 must leave no trace in the progress the host sees.
  behaviours_["beatgrid"].percents = {30, 20, 50};
  behaviours_["tags"].needsAudio = false;
  start({"beatgrid", "tags"});
  // 180 s of mono samples in a block: weights 0.194 for decode and 0.644 for beatgrid.
  const std::vector<float> samples(180 * 8000, 0.1f);
  const std::string name = uniqueName("tso-a-progress");
  ipc::SharedMemory block = ipc::writeAudioBlock(name, samples.data(), 180 * 8000, 1, 8000);
  const Received job = runJob(1, ipc::writeJobConfig("", name, block.size(), {{"beatgrid", ""}}));
  ASSERT_EQ(job.results.size(), 1u);
  // Decode alone is 0.194 / 0.838, so 23. At 30 percent of beatgrid it is (0.194 + 0.193) / 0.838,
  // so 46, and at 50 it is (0.194 + 0.322) / 0.838, rounded to 62. The reported 20 yields no
  // entry, and beatgrid's 0 adds no second "job" 23.
  const std::vector<std::pair<std::string, int>> expected = {{"job", 23},      {"beatgrid", 0},  {"beatgrid", 30},
                                                             {"job", 46},      {"beatgrid", 50}, {"job", 62},
                                                             {"beatgrid", 100}, {"job", 100}};
  EXPECT_EQ(job.progress, expected);

  // A module that reads the file itself: no weights, the decode step alone gives 10.
  const Received tags = runJob(2, fileJob("/music/a.flac", {"tags"}));
  const std::vector<std::pair<std::string, int>> tagsExpected = {
      {"job", 10}, {"tags", 0}, {"tags", 50}, {"tags", 100}};
  EXPECT_EQ(tags.progress, tagsExpected);
  EXPECT_EQ(countOf(journal_.copy(), "tags file /music/a.flac"), 1u);
}

TEST_F(WorkerSessionFixture, LanesGetTheirInstancesAndModelLanesAreCappedOnSmallMachines) {
  // Only beatgrid has a file in the models folder, and only its lane is cut below what was asked
  // for. The fakes never read the file's contents.
  std::ofstream(folder_ / "models" / "beatgrid.onnx") << "model";
  worker::WorkerSessionConfig config;
  config.laneConcurrency = 3;
  // Overrides the general 3 for this one lane.
  config.laneConcurrencyByModule = {{"key", 1}};
  config.totalMemoryBytes = 8ull << 30;
  // beatgrid is passed twice but gets one lane, and the lanes keep the order in which their names
  // first appear.
  start({"beatgrid", "fingerprint", "key", "beatgrid"}, config);
  EXPECT_EQ(session_->laneNames(), (std::vector<std::string>{"beatgrid", "fingerprint", "key"}));
  const std::string lines = log();
  for (const char* line : {"8 GB of memory: lane beatgrid runs 1 instance, not the 3 asked for",
                           "Lane beatgrid started with 1 instance(s)", "Lane fingerprint started with 3 instance(s)",
                           "Lane key started with 1 instance(s)", "Registered 3 lane(s)"}) {
    EXPECT_NE(lines.find(line), std::string::npos) << line;
  }
}

TEST_F(WorkerSessionFixture, AFactoryThatRefusesMoreInstancesLeavesOne) {
  refuseExtra_ = true;
  worker::WorkerSessionConfig config;
  config.laneConcurrency = 4;
  // Four instances are asked for, but the factory gives null for the extra ones, so the lane runs
  // with the one passed in by start().
  start({"fingerprint"}, config);
  EXPECT_NE(log().find("Lane fingerprint started with 1 instance(s)"), std::string::npos);
}

TEST_F(WorkerSessionFixture, LongAudioRunsItsModulesOneAtATimeInTurnOrder) {
  worker::WorkerSessionConfig config;
  // The file below lasts 1 s, which puts the job over this limit.
  config.longAudioSeconds = 0.5;
  start({"beatgrid", "key", "fingerprint"}, config);
  const std::string path = wav("long.wav", 1.0);
  const Received job = runJob(3, fileJob(path, {"beatgrid", "key", "fingerprint"}));
  EXPECT_EQ(job.results.size(), 3u);
  std::vector<std::string> analyses;
  for (const std::string& event : journal_.copy()) {
    // Drops load and prepare events, leaving only the order of the analyses.
    if (event.find(" start ") != std::string::npos || event.ends_with(" end")) analyses.push_back(event);
  }
  // Channels kept first, then the lower rate, then the rest; each ends before the next starts.
  EXPECT_EQ(analyses, (std::vector<std::string>{"fingerprint start 44100 2", "fingerprint end", "key start 22050 1",
                                                "key end", "beatgrid start 44100 1", "beatgrid end"}));
  const std::string lines = log();
  for (const char* line : {"Job 3 is 1 s long; audio modules run one at a time", "Derived 22050Hz mono from 44100 buffer",
                           "Job 3 collapsed the 44100Hz buffer to mono", "Job 3 released the 22050Hz buffer",
                           "Job 3 released the 44100Hz buffer"}) {
    EXPECT_NE(lines.find(line), std::string::npos) << line;
  }
}

TEST_F(WorkerSessionFixture, FileDecodesAreSharedAndLowerRatesDerived) {
  start({"beatgrid", "key", "fingerprint"});
  const std::string first = wav("first.wav", 0.3);
  runJob(1, fileJob(first, {"beatgrid"}));
  // Same file and same needs as job 1, so this gives the one cache hit for the first file.
  runJob(2, fileJob(first, {"beatgrid"}));
  const std::string second = wav("second.wav", 0.3);
  // Key alone is decoded straight to 22050 Hz. In job 4 it shares the file with beatgrid, so its
  // audio is derived from the 44100 Hz decode instead.
  runJob(3, fileJob(second, {"key"}));
  runJob(4, fileJob(wav("fourth.wav", 0.3), {"key", "beatgrid"}));
  // A mono entry does not serve a request that keeps channels; a channel-keeping one serves mono.
  runJob(5, fileJob(first, {"fingerprint"}));
  const std::string third = wav("third.wav", 0.3);
  runJob(6, fileJob(third, {"fingerprint"}));
  runJob(7, fileJob(third, {"beatgrid"}));
  const std::string lines = log();
  auto count = [&](const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = lines.find(text); at != std::string::npos; at = lines.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Decode cache HIT: " + first + " @44100Hz"), 1u);
  EXPECT_EQ(count("Decoded 22050Hz mono in"), 1u);
  EXPECT_EQ(count("Derived 22050Hz mono from 44100 buffer"), 1u);
  // Jobs 5 and 6. Job 5 decodes the first file again although its mono version was decoded for job
  // 1.
  EXPECT_EQ(count("Decoded 44100Hz stereo in"), 2u);
  EXPECT_EQ(count("Decode cache HIT: " + third + " @44100Hz"), 1u);
  EXPECT_EQ(count("(shm)"), 0u);
}

TEST_F(WorkerSessionFixture, ACancelledJobSkipsItsQueuedTasksAndStillCompletes) {
  behaviours_["beatgrid"].blocksUntilCancelled = true;
  start({"beatgrid"});
  const std::string path = wav("cancel.wav", 0.2);
  host_.clear();
  // Three tasks for a lane with one instance: the first blocks and the other two stay queued.
  channel_->send(ipc::encodeJobStart(8, fileJob(path, {"beatgrid", "beatgrid", "beatgrid"})));
  {
    std::unique_lock lock(journal_.mutex);
    // The cancel must come after the first task has started. Sent earlier, it could skip that one
    // too, and the single result expected below would be missing.
    ASSERT_TRUE(journal_.changed.wait_for(lock, std::chrono::seconds(10), [&] {
      return std::find(journal_.events.begin(), journal_.events.end(), "beatgrid start 44100 1") != journal_.events.end();
    }));
  }
  channel_->send(ipc::encodeCancel(8));
  const Received job = waitComplete(8);
  EXPECT_EQ(job.results.size(), 1u);  // the running one returns what the module gives
  EXPECT_EQ(countOf(journal_.copy(), "beatgrid start 44100 1"), 1u);
  EXPECT_NE(log().find("Cancel requested for job 8"), std::string::npos);
}

TEST_F(WorkerSessionFixture, JobsBeyondThePlannedFewWaitUndecodedAndACancelledOneCompletesAtOnce) {
  // Every job that starts keeps the lane until it is cancelled, so the test decides when each one
  // ends.
  behaviours_["beatgrid"].blocksUntilCancelled = true;
  start({"beatgrid"});
  std::vector<std::string> paths;
  // Each job has its own file, so no decode comes from the cache and the number of "Decoded" lines
  // is the number of jobs decoded.
  for (int i = 1; i <= 4; ++i) paths.push_back(wav("queued-" + std::to_string(i) + ".wav", 0.2));
  const auto decodes = [&] {
    const std::string lines = log();
    std::size_t n = 0;
    for (std::size_t at = lines.find("Decoded 44100Hz"); at != std::string::npos; at = lines.find("Decoded 44100Hz", at + 1)) ++n;
    return n;
  };
  // Cleared once for the whole test: the later waitComplete calls all search this same list of
  // messages.
  host_.clear();
  for (std::uint32_t job = 1; job <= 4; ++job) channel_->send(ipc::encodeJobStart(job, fileJob(paths[job - 1], {"beatgrid"})));
  // One lane instance: jobs 1 and 2 are decoded, one runs and the other is queued; 3 and 4 wait.
  ASSERT_TRUE(logShows("Job 4 waits: 2 job(s) are planned or running"));
  for (int i = 0; i < 500 && decodes() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Gives a third decode, which must not happen, time to reach the log before the count is
  // checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(decodes(), 2u);
  EXPECT_NE(log().find("Job 3 waits: 2 job(s) are planned or running"), std::string::npos);

  // Job 4 was never planned, so it completes with no result, no progress and no decode, even
  // though the lane is still blocked.
  channel_->send(ipc::encodeCancel(4));
  const Received cancelled = waitComplete(4);
  EXPECT_TRUE(cancelled.results.empty());
  EXPECT_TRUE(cancelled.progress.empty());
  EXPECT_EQ(decodes(), 2u);

  // The first job completing makes room for job 3, which is decoded only now.
  const auto started = [&](std::size_t count) {
    std::unique_lock lock(journal_.mutex);
    return journal_.changed.wait_for(lock, std::chrono::seconds(10), [&] {
      return countOf(journal_.events, "beatgrid start 44100 1") >= count;
    });
  };
  ASSERT_TRUE(started(1));
  // Jobs 1 and 2 were planned side by side: either may have reached the lane first.
  const std::uint32_t first = log().find("Job 1 running") != std::string::npos ? 1 : 2;
  channel_->send(ipc::encodeCancel(first));
  EXPECT_EQ(waitComplete(first).results.size(), 1u);
  ASSERT_TRUE(started(2));
  for (int i = 0; i < 500 && decodes() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(decodes(), 3u);
  // The other one of jobs 1 and 2: 3 - 1 is 2 and 3 - 2 is 1.
  channel_->send(ipc::encodeCancel(3 - first));
  EXPECT_EQ(waitComplete(3 - first).results.size(), 1u);
  ASSERT_TRUE(started(3));
  channel_->send(ipc::encodeCancel(3));
  EXPECT_EQ(waitComplete(3).results.size(), 1u);
  EXPECT_EQ(decodes(), 3u);
}

TEST_F(WorkerSessionFixture, AStoppingSessionWaitsOnlyItsGraceForCancelledWork) {
  // The work outlasts the 200 ms grace by far. The 1500 ms limit below lies between the two, so
  // waiting for the module to finish would fail the test.
  behaviours_["beatgrid"].deafMs = 3000;
  worker::WorkerSessionConfig config;
  config.stopGraceMs = 200;
  start({"beatgrid", "fingerprint"}, config);
  channel_->send(ipc::encodeJobStart(1, fileJob(wav("deaf.wav", 0.2), {"beatgrid"})));
  // Without this wait the channel could close before any work was running, and nothing would be
  // left unfinished.
  ASSERT_TRUE(logShows("Job 1 running beatgrid"));
  const auto stopping = std::chrono::steady_clock::now();
  channel_->close();  // the host has gone
  // Joined here rather than in TearDown, because exitCode_ is settled only once run() has
  // returned.
  runner_.join();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::milliseconds(1500));
  EXPECT_EQ(exitCode_, 1);
  EXPECT_TRUE(session_->leftWorkRunning());
  EXPECT_TRUE(logShows("Stopping while cancelled work still runs; it is left unfinished"));
  // With no channel and the thread already joined, TearDown sends no shutdown and goes straight to
  // destroying the session.
  channel_.reset();
}

TEST_F(WorkerSessionFixture, ReleaseMemoryUnloadsIdleInstances) {
  start({"fingerprint"});
  runJob(1, fileJob(wav("release.wav", 0.2), {"fingerprint"}));
  channel_->send(ipc::encodeReleaseMemory());
  {
    std::unique_lock lock(journal_.mutex);
    // The unload happens on the session's side after the message is sent, so the test waits for
    // its event instead of checking at once.
    EXPECT_TRUE(journal_.changed.wait_for(lock, std::chrono::seconds(10), [&] {
      return std::find(journal_.events.begin(), journal_.events.end(), "fingerprint unload") != journal_.events.end();
    }));
  }
  // The job named no device, and the instance was loaded for onnx-cpu.
  EXPECT_EQ(countOf(journal_.copy(), "fingerprint load onnx-cpu"), 1u);
  EXPECT_EQ(countOf(journal_.copy(), "fingerprint prepare 1"), 1u);
  EXPECT_TRUE(logShows("[mem] released fingerprint instance 0"));
  EXPECT_TRUE(logShows("ReleaseMemory requested — 1 module instance(s) will unload when idle"));
}

TEST_F(WorkerSessionFixture, AnInstanceReloadsOnlyForATaskAskingForAnotherDevice) {
  // The key model cannot use Windows ML: its module runs such a task on the CPU.
  behaviours_["key"].runsOn = inference::ComputeDevice::OnnxCpu;
  // This lane gets a module from worker::createModule, so its calls do not appear in the journal.
  realModules_.insert("vocals");
  start({"key", "vocals"});
  const std::string path = wav("devices.wav", 0.2);
  const auto job = [&](const std::string& device) {
    return ipc::writeJobConfig(path, "", 0, {{"key", device}, {"vocals", device}});
  };
  for (std::uint32_t id = 1; id <= 3; ++id) {
    const Received received = runJob(id, job("winml-gpu"));
    EXPECT_TRUE(received.errors.empty());
    ASSERT_EQ(received.results.size(), 2u);
  }
  // Three jobs, one load. The module reports the CPU as its device, so comparing that with the
  // requested winml-gpu would have reloaded it for each task.
  EXPECT_EQ(countOf(journal_.copy(), "key load winml-gpu"), 1u);
  EXPECT_EQ(countOf(journal_.copy(), "key prepare 1"), 1u);
  runJob(4, job("onnx-directml"));
  runJob(5, job("winml-gpu"));
  EXPECT_EQ(countOf(journal_.copy(), "key load onnx-directml"), 1u);
  // Going back to winml-gpu after onnx-directml is a change again, hence the second load.
  EXPECT_EQ(countOf(journal_.copy(), "key load winml-gpu"), 2u);
  // The vocals module has no model here: it answers every job with its error object, and looks for
  // the model (and warns) once per device asked for.
  const std::string text = log();
  std::size_t warnings = 0;
  for (std::size_t at = text.find("Vocals model not available"); at != std::string::npos;
       at = text.find("Vocals model not available", at + 1)) {
    ++warnings;
  }
  // One for jobs 1 to 3 together, one for job 4 and one for job 5, when the device changes back.
  EXPECT_EQ(warnings, 3u) << text;
}

TEST_F(WorkerSessionFixture, FailuresBecomeModuleErrorsAndOneReportPerCodeAndModule) {
  behaviours_["key"].prepares = false;
  behaviours_["beatgrid"].throwsAnalysis = true;
  ::setenv("USERPROFILE", folder_.c_str(), 1);
  start({"beatgrid", "key", "fingerprint"});
  // Of the two extensions in the name, the report is expected to carry the last, "wav".
  const std::string path = wav("Track.MP3.wav", 0.2);
  const Received first = runJob(1, fileJob(path, {"vocals", "key", "beatgrid", "fingerprint"}));
  const Received second = runJob(2, fileJob(path, {"vocals", "key", "beatgrid"}));
  ::unsetenv("USERPROFILE");
  // Lanes fail in no fixed order, so the errors are sorted by module name before comparing. The
  // list is taken by value and the job's own errors keep their order.
  const auto byModule = [](std::vector<ipc::ModuleText> errors) {
    std::sort(errors.begin(), errors.end(), [](const auto& a, const auto& b) { return a.module < b.module; });
    std::vector<std::string> texts;
    for (const auto& error : errors) texts.push_back(error.text);
    return texts;
  };
  const std::vector<std::string> expected = {"MODEL_OUTPUT_INVALID: beatgrid: outputs out of shape",
                                             "MODULE_INIT_FAILED: Module init failed: key",
                                             "MODULE_NOT_FOUND: Module not found: vocals"};
  // No lane was started for vocals, so it fails as not found, while fingerprint still delivers its
  // result in the same job.
  EXPECT_EQ(byModule(first.errors), expected);
  EXPECT_EQ(first.results.size(), 1u);
  // A module that failed to prepare must not be shown as finished.
  EXPECT_EQ(std::count(first.progress.begin(), first.progress.end(), std::pair<std::string, int>{"key", 100}), 0);
  // An instance whose preparation failed is not used as it is: the next task prepares it again.
  EXPECT_EQ(byModule(second.errors), expected);
  const std::lock_guard lock(reportsMutex_);
  // The two jobs sent six errors to the host, but each pair of code and module is reported once.
  ASSERT_EQ(reports_.size(), 3u);
  // Sorting by code gives MODEL_OUTPUT_INVALID, MODULE_INIT_FAILED, MODULE_NOT_FOUND, which the
  // indexes below rely on.
  std::sort(reports_.begin(), reports_.end(), [](const auto& a, const auto& b) { return a.code < b.code; });
  EXPECT_EQ(reports_[0].code, "MODEL_OUTPUT_INVALID");
  // The report holds the bare exception text; the code and module name put before it for the host
  // are separate fields here.
  EXPECT_EQ(reports_[0].message, "outputs out of shape");
  EXPECT_EQ(reports_[2].code, "MODULE_NOT_FOUND");
  EXPECT_EQ(reports_[2].module, "vocals");
  EXPECT_EQ(reports_[2].fileExtension, "");
  EXPECT_EQ(reports_[1].code, "MODULE_INIT_FAILED");
  EXPECT_EQ(reports_[1].fileExtension, "wav");
  EXPECT_GT(reports_[1].fileSizeBytes, 44u);
  EXPECT_EQ(reports_[1].device, "onnx-cpu");
}

TEST_F(WorkerSessionFixture, AJobWithoutModulesRunsEveryLaneWithKeyLast) {
  // Key is registered first, so its late place in the plan does not come from the lane order.
  start({"key", "fingerprint", "beatgrid"});
  // The configuration names only the audio path, and with no module list every registered lane
  // gets a task.
  const Received job = runJob(4, "{\"audioPath\":\"" + wav("all.wav", 0.2) + "\"}");
  ASSERT_EQ(job.results.size(), 3u);
  // "key" was planned after the others: its audio came from their 44100 Hz decode.
  EXPECT_NE(log().find("Derived 22050Hz mono from 44100 buffer"), std::string::npos);
  EXPECT_EQ(session_->laneInstanceCount("beatgrid"), 1);
}

}  // namespace
