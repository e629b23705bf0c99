// The live effects host over the real effects library and plug-in host, with TsoGain as the
// project's plug-in: full and partial set-ups after loads and records changes, multi-effects that
// do not load, the loan to an export and the work deferred meanwhile, and the plug-in records
// (loads, removals and their retries, the operations that wait for a load); a live play's blocks
// carry the plug-ins' latencies in seconds. The engine runs in 'caller' mode with the test's thread
// as the application's thread, so every step is a pump turn; the loan to an export also in 'render'
// mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/codec/tests/audio_fixtures.h"
#include "engine/effects/fxrack_host.h"
#include "engine/engine/engine.h"
#include "engine/engine/engine_impl.h"
#include "engine/engine/project_schedule.h"
#include "engine/engine/tests/recording_event_sink.h"
#include "engine/engine/tests/tso_gain_records.h"
#include "engine/export/mix/export_cancelled.h"
#include "engine/export/synth/synth_session.h"
#include "engine/model/project/project.h"
#include "engine/timeline/tests/project_records.h"
#include "testing/paths/test_folders.h"

namespace tessaro::audio_engine::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using codec::testing::TempFolder;
using testing::gainPlugin;
using testing::gainWithLatency;
using testing::latencyDefault;
using testing::latencyEffect;

std::string outDir() { return test_folders::out().string(); }

// The effect reports, in order, beside what the recording sink keeps.
class EffectsEvents : public testing::RecordingEventSink {
 public:
  void pluginLoadFailed(std::int32_t lane, const std::string& id, const std::string& error) override {
    add("pluginLoadFailed " + std::to_string(lane) + " " + id + ": " + error);
  }
  void effectLoadFailed(std::int32_t lane, const std::string& name, const std::string& error) override {
    add("effectLoadFailed " + std::to_string(lane) + " " + name + ": " + error);
  }
  std::vector<std::string> effectEvents() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return effects_;
  }

 private:
  void add(std::string event) {
    std::lock_guard<std::mutex> lock(mutex_);
    effects_.push_back(std::move(event));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> effects_;
};

nlohmann::json echoOn(std::vector<std::int32_t> lanes) {
  nlohmann::json channels = nlohmann::json::array();
  for (std::int32_t lane : lanes) channels.push_back({{"channelNr", lane}, {"instanceId", "e" + std::to_string(lane)}});
  return {{{"id", "me1"}, {"name", "echo"}, {"channelList", channels}}};
}

// One mix track over a generated tone of `seconds` at 120 beats a minute. A live play renders no
// further than its feed covers when `waitForCoverage` is set, however fast it is pulled.
struct Fixture {
  explicit Fixture(double seconds = 4.0, bool waitForCoverage = false, std::int32_t mode = kMessageThreadCaller)
      : mode(mode) {
    ::setenv("TSO_PLUGIN_HOST_PATH", fs::absolute(outDir() + "/Tessaro Plugin Host").c_str(), 1);
    source = codec::testing::makeTone(folder.file("tone.wav"), 44100, 2, seconds, {"-c:a", "pcm_s16le"});
    timeline::fixtures::AudioShape shape;
    shape.beats = static_cast<std::int32_t>(seconds * 2);
    records.addAudio("a0", shape)["filePath"] = source.string();
    records.record(model::Table::audio, "a0")["sampleRate"] = 44100;
    records.addMixTrack("m0", "a0");
    fs::create_directories(folder.file("assets") / "presets" / "Empty");
    EngineOptions options;
    options.messageThread = mode;
    options.events = &events;
    options.live.waitForCoverage = waitForCoverage;
    exporter::EffectsOptions effects;
    effects.library = fs::absolute(outDir() + "/libfxrack_c.so");
    effects.assets = folder.file("assets");
    options.effects = effects;
    engine = std::make_unique<Engine::Impl>(std::move(options));
  }
  ~Fixture() {
    engine.reset();
    ::unsetenv("TSO_PLUGIN_HOST_PATH");
  }
  // What the session does for a loadProject: the load, then the warm-up, run at the next pump.
  void load() {
    ASSERT_TRUE(engine->loadProject(records.changeSet()).accepted);
    engine->warmEffects();
    settle();
  }
  // The message-thread work posted so far has run: at a pump turn in 'caller' mode; in 'render' mode
  // once the control thread has handed it to the render thread and seen it done.
  void settle() {
    if (mode == kMessageThreadCaller) {
      engine->pumpMessageThread();
    } else {
      engine->awaitControlWork();
    }
  }
  // A records change, followed as a play's view change would be.
  void change() {
    model::ChangeSet changes;
    changes.upserts.push_back({model::Table::project, "project", records.project(), {}});
    ASSERT_TRUE(engine->applyRecords(std::move(changes)).accepted);
    engine->effectChanges(nullptr, engine->project());
    engine->pumpMessageThread();
  }
  std::string echoNote(std::int32_t lane) const {
    return "multi-effect echo did not load on lane " + std::to_string(lane) +
           ": the lane plays without it (no multi-effect preset 'echo' in " +
           (folder.file("assets") / "presets").string() + ")";
  }

  std::int32_t mode;
  TempFolder folder;
  fs::path source;
  timeline::fixtures::ProjectRecords records;
  EffectsEvents events;
  std::unique_ptr<Engine::Impl> engine;
};

TEST(LiveEffectsTest, ALoadSetsUpFullyARecordsChangeOnlyWhatChangedAndTheSameProjectNothing) {
  Fixture fixture;
  fixture.records.project()["multiEffectList"] = echoOn({1});
  fixture.records.project()["vstListEffects"] = nlohmann::json::array({gainPlugin("v1", 3, "gain")});
  ::testing::internal::CaptureStderr();
  fixture.load();
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("live effects: a full set-up (no project set up)"), std::string::npos) << log;
  EXPECT_EQ(fixture.engine->fullSetupCount(), 1u);
  ASSERT_EQ(fixture.engine->playNotes(), std::vector<std::string>{fixture.echoNote(1)});
  const std::string presetError =
      "no multi-effect preset 'echo' in " + (fixture.folder.file("assets") / "presets").string();
  EXPECT_EQ(fixture.events.effectEvents(), std::vector<std::string>{"effectLoadFailed 1 echo: " + presetError});
  ASSERT_EQ(fixture.engine->livePlugins().size(), 1u);
  EXPECT_FALSE(fixture.engine->livePlugins().at({3, "gain"}).failed) << "TsoGain loaded through the plug-in host";

  // The same project and load count: nothing happens.
  fixture.engine->syncLiveEffects(fixture.engine->project());
  EXPECT_EQ(fixture.engine->fullSetupCount(), 1u);

  // A change that leaves the effects alone: partial, no multi-effect touched.
  fixture.records.addMixTrack("m1", "a0");
  ::testing::internal::CaptureStderr();
  fixture.change();
  log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.find("live effects:"), std::string::npos) << log;
  EXPECT_EQ(fixture.engine->fullSetupCount(), 1u);
  EXPECT_EQ(fixture.engine->playNotes().size(), 1u);

  // A second lane for the multi-effect, a second plug-in, the first one dropped: only lane 2 is
  // set up again, the new plug-in loads and the dropped one is removed.
  fixture.records.project()["multiEffectList"] = echoOn({1, 2});
  fixture.records.project()["vstListEffects"] = nlohmann::json::array({gainPlugin("v2", 4, "gain2")});
  ::testing::internal::CaptureStderr();
  fixture.change();
  log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("live effects: the multi-effect lanes set up again (the set changed)"), std::string::npos) << log;
  EXPECT_EQ(log.find("a full set-up"), std::string::npos) << log;
  EXPECT_EQ(fixture.engine->fullSetupCount(), 1u);
  EXPECT_EQ(fixture.engine->playNotes(), (std::vector<std::string>{fixture.echoNote(1), fixture.echoNote(2)}));
  ASSERT_EQ(fixture.engine->livePlugins().size(), 1u);
  EXPECT_FALSE(fixture.engine->livePlugins().at({4, "gain2"}).failed);

  // Loading the same records again is a project load: full.
  ::testing::internal::CaptureStderr();
  fixture.load();
  log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("live effects: a full set-up (a project load)"), std::string::npos) << log;
  EXPECT_EQ(fixture.engine->fullSetupCount(), 2u);
  EXPECT_EQ(fixture.engine->statsSnapshot().effectSetups, 2u) << "the statistics count the full set-ups";
}

TEST(LiveEffectsTest, APluginThatDoesNotLoadIsReportedAndItsRecordMarkedFailed) {
  Fixture fixture;
  nlohmann::json missing = gainPlugin("v1", 2, "nowhere");
  missing["pluginDescription"]["xml"] = "<PLUGIN name=\"Nowhere\" format=\"VST3\" file=\"/no/such.vst3\"/>";
  fixture.records.project()["vstListEffects"] = nlohmann::json::array({missing});
  fixture.load();
  ASSERT_EQ(fixture.engine->livePlugins().size(), 1u);
  EXPECT_TRUE(fixture.engine->livePlugins().at({2, "nowhere"}).failed);
  const std::vector<std::string> events = fixture.events.effectEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].rfind("pluginLoadFailed 2 nowhere: ", 0), 0u) << events[0];
  // Dropping a failed plug-in needs no removal from the host.
  fixture.records.project()["vstListEffects"] = nlohmann::json::array();
  fixture.change();
  EXPECT_TRUE(fixture.engine->livePlugins().empty());
}

// In either mode: the host is lent to the export and given back, the work posted meanwhile runs once,
// after the loan, and what fails of it is noted without touching the export's outcome. In 'caller'
// mode that work waits for the loan's end among the deferred live work; in 'render' mode the export
// holds the message thread, so it reaches the host only after the export, as the control thread's
// own work. A project that is loaded again during the export makes the next set-up a full one, as
// the loan's end compares the load count the export began with.
class LiveEffectsLoanTest : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(LiveEffectsLoanTest, AnExportBorrowsTheHostGivesItBackAlsoWhenCancelledAndTheWorkPostedMeanwhileRunsAfter) {
  const std::int32_t mode = GetParam();
  struct Row {
    const char* name;
    bool pluginFails;
    bool cancelled;
    bool reloaded;                  // the project is loaded again during the export
    bool postedWorkFails;           // the first work posted during the export throws
    std::uint64_t fullSetupsAfter;  // a loan not kept, or a project loaded since, makes the next set-up full
  };
  const Row rows[] = {{"all loaded", false, false, false, false, 1},
                      {"a plug-in failed", true, false, false, false, 2},
                      {"cancelled after it loaded all", false, true, false, false, 1},
                      {"loaded again during the export", false, false, true, false, 2},
                      {"the work posted meanwhile fails", false, false, false, true, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fixture fixture(4.0, false, mode);
    nlohmann::json plugin = gainPlugin("v1", 3, "gain");
    if (row.pluginFails) {
      plugin["pluginDescription"]["xml"] = "<PLUGIN name=\"N\" format=\"VST3\" file=\"/no.vst3\"/>";
    }
    fixture.records.project()["vstListEffects"] = nlohmann::json::array({plugin});
    fixture.load();
    ASSERT_EQ(fixture.engine->fullSetupCount(), 1u);
    const std::vector<std::string> setUpNotes = fixture.engine->playNotes();

    std::atomic<bool> stop{false};
    std::thread application;
    if (mode == kMessageThreadCaller) {
      application = std::thread([&] {
        while (!stop.load()) {
          fixture.engine->pumpMessageThread();
          std::this_thread::sleep_for(1ms);
        }
      });
    }
    std::atomic<int> ran{0};
    std::atomic<bool> ranDuringExport{false};
    std::atomic<bool> lentHost{false};
    exporter::ExportOptions options;
    options.output = exporter::FileSinkOptions{fixture.folder.file("mix.wav"), 0, 16, 320};
    int beats = 0;
    options.onProgress = [&](const exporter::ExportProgress&) {
      if (++beats != 1) return;
      lentHost = fixture.engine->exportRunning();
      if (row.reloaded) {
        // As the session's thread loads a project: the load, then the warm-up.
        std::thread([&] {
          EXPECT_TRUE(fixture.engine->loadProject(fixture.records.changeSet()).accepted);
          fixture.engine->warmEffects();
        }).join();
      }
      if (row.postedWorkFails) {
        fixture.engine->withLiveEffects([](effects::FxrackHost*) { throw std::runtime_error("the work failed"); });
      }
      fixture.engine->withLiveEffects([&](effects::FxrackHost* host) {
        if (fixture.engine->exportRunning()) ranDuringExport = true;
        if (host != nullptr) ++ran;
      });
    };
    if (row.cancelled) options.isCancelled = [&beats] { return beats >= 3; };
    std::uint64_t planned = 0;
    try {
      planned = fixture.engine->exportProject(nullptr, std::move(options)).beats;
      EXPECT_FALSE(row.cancelled);
    } catch (const exporter::ExportCancelled&) {
      EXPECT_TRUE(row.cancelled) << "the host was given back before the exception reached the caller";
    }
    fixture.settle();
    stop = true;
    if (application.joinable()) application.join();
    EXPECT_EQ(planned, row.cancelled ? 0u : 8u);
    EXPECT_EQ(fs::exists(fixture.folder.file("mix.wav")), !row.cancelled);
    EXPECT_TRUE(lentHost.load()) << "the export rendered on the live host";
    EXPECT_FALSE(fixture.engine->exportRunning());
    EXPECT_EQ(ran.load(), 1) << "the deferred work ran once, after the loan's end";
    EXPECT_FALSE(ranDuringExport.load());
    EXPECT_EQ(fixture.engine->fullSetupCount(), row.fullSetupsAfter);
    std::vector<std::string> notes = fixture.engine->playNotes();
    notes.erase(notes.begin(), notes.begin() + static_cast<std::ptrdiff_t>(setUpNotes.size()));
    // The full set-up after a loan that was not kept meets the failing plug-in again.
    std::vector<std::string> expected = row.pluginFails ? setUpNotes : std::vector<std::string>{};
    if (row.postedWorkFails) {
      expected.push_back(mode == kMessageThreadCaller ? "the live effects after an export: the work failed"
                                                      : "the work failed");
    }
    EXPECT_EQ(notes, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(BothModes, LiveEffectsLoanTest, ::testing::Values(kMessageThreadCaller, kMessageThreadRender),
                         [](const ::testing::TestParamInfo<std::int32_t>& info) {
                           return std::string(info.param == kMessageThreadCaller ? "caller" : "render");
                         });

TEST(LiveEffectsTest, AMultiEffectAddedDuringAPlayIsAppendedAndItsLaneSetUpAgainAfterThePlay) {
  Fixture fixture;
  fixture.load();
  Engine::Impl& engine = *fixture.engine;
  engine.markMessageThread();
  const auto planned = engine.makeProjectScheduleFrom(engine.project(), 0);
  std::unique_ptr<exporter::SynthSession> play = engine.makeSession(engine.project(), *planned->evaluator, {});
  ASSERT_TRUE(engine.liveHostLent());
  fixture.records.project()["multiEffectList"] = echoOn({4});
  ::testing::internal::CaptureStderr();
  fixture.change();
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.find("live effects:"), std::string::npos) << "followed in place: " << log;
  EXPECT_EQ(engine.playNotes(), std::vector<std::string>{fixture.echoNote(4)});
  play.reset();
  engine.endLiveHostUse();

  // The next records change leaves the multi-effects as they are, yet lane 4 was appended to.
  fixture.records.addMixTrack("m1", "a0");
  ::testing::internal::CaptureStderr();
  fixture.change();
  log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("live effects: the multi-effect lanes set up again (appended during a play)"), std::string::npos)
      << log;
  EXPECT_EQ(engine.fullSetupCount(), 1u);
  EXPECT_EQ(engine.playNotes(), (std::vector<std::string>{fixture.echoNote(4), fixture.echoNote(4)}));
  // Nothing appended any more: the change after that touches no multi-effect.
  fixture.records.addMixTrack("m2", "a0");
  ::testing::internal::CaptureStderr();
  fixture.change();
  log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.find("live effects:"), std::string::npos) << log;
  EXPECT_EQ(engine.playNotes().size(), 2u);
}

TEST(LiveEffectsTest, WhileALivePlayUsesTheHostAnExportMakesItsOwn) {
  Fixture fixture;
  fixture.records.project()["vstListEffects"] = nlohmann::json::array({gainPlugin("v1", 3, "gain")});
  fixture.load();
  Engine::Impl& engine = *fixture.engine;
  engine.markMessageThread();
  const auto planned = engine.makeProjectScheduleFrom(engine.project(), 0);
  std::unique_ptr<exporter::SynthSession> play = engine.makeSession(engine.project(), *planned->evaluator, {});
  ASSERT_TRUE(engine.liveHostLent());
  effects::FxrackHost* live = play->effectsHost();
  exporter::ExportOptions options;
  options.output = exporter::FileSinkOptions{fixture.folder.file("mix.wav"), 0, 16, 320};
  bool borrowed = false;
  options.onProgress = [&](const exporter::ExportProgress&) { borrowed = borrowed || engine.exportRunning(); };
  EXPECT_EQ(engine.exportProject(nullptr, std::move(options)).beats, 8u);
  EXPECT_FALSE(borrowed) << "the live host stays with the play";
  EXPECT_TRUE(engine.liveHostLent());
  EXPECT_EQ(engine.liveHost(), live);
  EXPECT_EQ(engine.fullSetupCount(), 1u);
  play.reset();
  engine.endLiveHostUse();
}

TEST(LiveEffectsTest, PluginRecordsWaitForLoadsKeepWhatTheApplicationAddedAndRetryRefusedRemovals) {
  Fixture fixture;
  fixture.load();
  Engine::Impl& engine = *fixture.engine;
  engine.markMessageThread();
  ASSERT_NE(engine.liveHost(), nullptr);

  // A plug-in the application loaded and reported: kept while the records do not name it yet.
  engine.pluginLoadResult(5, "", "ghost");
  ASSERT_TRUE(engine.livePlugins().at({5, "ghost"}).addedLive);
  engine.reconcileLivePlugins({});
  EXPECT_TRUE(engine.livePlugins().contains({5, "ghost"}));

  // The host refuses to remove what it does not hold: three retries 2 s apart at pump turns,
  // then the note, and the record goes.
  EXPECT_FALSE(engine.removeLivePlugin({5, "ghost"}));
  EXPECT_TRUE(engine.livePlugins().at({5, "ghost"}).removePending);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::int32_t> attempts;
  while (engine.livePlugins().contains({5, "ghost"}) && std::chrono::steady_clock::now() - start < 10s) {
    engine.pumpMessageThread();
    if (engine.livePlugins().contains({5, "ghost"})) {
      const std::int32_t count = engine.livePlugins().at({5, "ghost"}).removeAttempts;
      if (attempts.empty() || attempts.back() != count) attempts.push_back(count);
    }
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(engine.livePlugins().contains({5, "ghost"}));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 5900ms) << "three retries at least 2 s apart";
  EXPECT_EQ(attempts, (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_EQ(engine.playNotes().back(), "plugin ghost could not be removed from lane 5: it stays until the effects "
                                       "are set up again");

  // An operation for a plug-in still loading waits for its completion; a dropped completion
  // changes nothing; the operations then run in their order. A live play's session uses the host,
  // so the records change that adds the plug-in is followed in place.
  const auto planned = engine.makeProjectScheduleFrom(engine.project(), 0);
  std::unique_ptr<exporter::SynthSession> play = engine.makeSession(engine.project(), *planned->evaluator, {});
  ASSERT_TRUE(engine.liveHostLent());
  EXPECT_EQ(play->effectsHost(), engine.liveHost());
  fixture.records.project()["vstListEffects"] = nlohmann::json::array({gainPlugin("v1", 6, "late")});
  ASSERT_TRUE(engine.applyRecords([&] {
                model::ChangeSet changes;
                changes.upserts.push_back({model::Table::project, "project", fixture.records.project(), {}});
                return changes;
              }()).accepted);
  engine.syncLiveEffects(engine.project());
  ASSERT_TRUE(engine.livePlugins().at({6, "late"}).loading) << "followed in place: an asynchronous load";
  std::vector<int> order;
  engine.withLivePlugin(6, "late", [&](effects::FxrackHost*) { order.push_back(1); });
  engine.withLivePlugin(6, "late", [&](effects::FxrackHost*) { order.push_back(2); });
  engine.withLivePlugin(7, "other", [&](effects::FxrackHost*) { order.push_back(0); });
  engine.pumpMessageThread();
  EXPECT_EQ(order, std::vector<int>{0}) << "a plug-in without a record runs at once";
  engine.onPluginLoadResult(6, "late", "", R"({"errorMessage":"the plugin went before it loaded","dropped":true})");
  EXPECT_TRUE(engine.livePlugins().at({6, "late"}).loading);
  EXPECT_EQ(order, std::vector<int>{0});
  for (int turn = 0; turn < 500 && engine.livePlugins().at({6, "late"}).loading; ++turn) {
    engine.pumpMessageThread();
    engine.liveHost()->pumpEvents();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(engine.livePlugins().at({6, "late"}).loading);
  EXPECT_FALSE(engine.livePlugins().at({6, "late"}).failed);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  play.reset();
  engine.endLiveHostUse();
  EXPECT_FALSE(engine.liveHostLent());
}

TEST(LiveEffectsTest, ALivePlayThroughAThousandPluginChangesKeepsOnlyTheSnapshotsSinceTheRenderThreadsLastTurn) {
  Fixture fixture(20.0, true);
  fixture.load();
  Engine::Impl& engine = *fixture.engine;
  engine.requestPlay(PlayOptions{});
  std::vector<AudioBlock> taken(engine.outputRing().slotCount());
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  const auto inTime = [&] { return std::chrono::steady_clock::now() < deadline; };
  // The application's turn: the message thread's pump and the device's pull.
  const auto applicationTurn = [&] {
    engine.pumpMessageThread();
    if (engine.pullBlocks(taken) == 0) std::this_thread::sleep_for(200us);
  };
  // Two blocks rendered from now on: the render thread's turn that renders the second one began
  // after the first one was counted, so after every change made before.
  const auto twoRenderTurns = [&] {
    const std::uint64_t seen = engine.renderSequence();
    while (engine.renderSequence() < seen + 2 && engine.playState() == kPlayPlaying && inTime()) applicationTurn();
  };
  while (!(engine.playState() == kPlayPlaying && engine.liveHostLent()) && inTime()) applicationTurn();
  ASSERT_EQ(engine.playState(), kPlayPlaying) << ::testing::PrintToString(engine.playNotes());
  effects::FxrackHost* host = engine.liveHost();
  ASSERT_NE(host, nullptr);
  twoRenderTurns();

  // The application reloads its plug-in on lane 5 a thousand times, in batches between blocks.
  constexpr int kChanges = 1000;
  constexpr std::size_t kBatch = 10;
  std::size_t most = 0;
  for (int change = 0; change < kChanges; ++change) {
    engine.pluginLoadResult(5, "fx", "loaded-" + std::to_string(change));
    most = std::max(most, host->keptSnapshots());
    if (static_cast<std::size_t>(change) % kBatch == kBatch - 1) twoRenderTurns();
  }
  ASSERT_EQ(engine.playState(), kPlayPlaying) << "the play rendered on through the changes";
  ASSERT_TRUE(inTime());
  EXPECT_EQ(host->currentSnapshot()->ids.at(5).at("fx"), "loaded-999");
  // The one the render thread adopted before a batch, and the batch's own.
  EXPECT_LE(most, kBatch + 1);

  engine.requestStop();
  while (engine.liveHostLent() && inTime()) applicationTurn();
  EXPECT_FALSE(engine.liveHostLent());
  EXPECT_EQ(host->keptSnapshots(), 1u) << "after the play only the newest";
}

// A live play of a track through TsoGain on its lane and on the master lane, the plug-ins'
// "latency" parameters at `laneLatency` and `masterLatency` (1 is 4096 samples): the metadata of
// the first block whose latency words carry at least those latencies over the baseline's (in
// seconds): the library's own, which may alone pass a plug-in's before that plug-in's has come.
BlockMetadata liveLatencyWords(double laneLatency, double masterLatency, double baselineMixer = 0.0,
                               double baselineMaster = 0.0) {
  Fixture fixture(8.0, true);
  nlohmann::json& project = fixture.records.project();
  project["vstListEffects"] = nlohmann::json::array({gainWithLatency("v1", 0, testing::kLaneGainId)});
  project["vstListMaster"] = nlohmann::json::array({gainWithLatency("v2", 17, testing::kMasterGainId)});
  project["masterEffects"] = latencyEffect("v2", testing::kMasterGainId);
  project["controlDefaults"] = latencyDefault(testing::kMasterGainId, masterLatency);
  nlohmann::json& track = fixture.records.record(model::Table::mixData, "m0");
  track["trackEffects"] = latencyEffect("v1", testing::kLaneGainId);
  track["controlDefaults"] = latencyDefault(testing::kLaneGainId, laneLatency);
  fixture.load();
  Engine::Impl& engine = *fixture.engine;
  engine.requestPlay(PlayOptions{});
  std::vector<AudioBlock> taken(engine.outputRing().slotCount());
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  const auto applicationTurn = [&] {
    engine.pumpMessageThread();
    const std::size_t count = engine.pullBlocks(taken);
    if (count == 0) std::this_thread::sleep_for(200us);
    return count;
  };
  // The plug-ins report their latencies after the blocks that brought them their parameters: at
  // least as many samples as they were set to.
  const auto carriesThem = [&](const BlockMetadata& meta) {
    const auto samplesOver = [](double seconds, double baseline) {
      return std::round(seconds * 44100.0) - std::round(baseline * 44100.0);
    };
    return samplesOver(meta.mixerLatency, baselineMixer) >= laneLatency * 4096.0 &&
           samplesOver(meta.masterLatency, baselineMaster) >= masterLatency * 4096.0;
  };
  BlockMetadata words;
  std::uint64_t blocks = 0;
  while (!(blocks > 0 && carriesThem(words)) && engine.playState() <= kPlayPlaying &&
         std::chrono::steady_clock::now() < deadline) {
    const std::size_t count = applicationTurn();
    if (count > 0) words = taken[count - 1].meta;
    blocks += count;
  }
  EXPECT_EQ(engine.playState(), kPlayPlaying) << ::testing::PrintToString(engine.playNotes());
  engine.requestStop();
  while (engine.liveHostLent() && std::chrono::steady_clock::now() < deadline) applicationTurn();
  EXPECT_FALSE(engine.liveHostLent());
  return words;
}

// A block's latency words are the effects host's latencies in seconds: TsoGain's 4096 samples on
// the track's lane reach the mixer latency (the other lanes are compensated by it) and its 2048
// samples on the master lane the master latency, each in whole samples over the library's own.
TEST(LiveEffectsTest, TheBlocksOfALivePlayCarryTheEffectsLatenciesInSeconds) {
  const BlockMetadata without = liveLatencyWords(0.0, 0.0);
  const BlockMetadata with = liveLatencyWords(1.0, 0.5, without.mixerLatency, without.masterLatency);
  for (const BlockMetadata& words : {without, with}) {
    const double master = words.masterLatency * 44100.0;
    const double mixer = words.mixerLatency * 44100.0;
    EXPECT_GE(master, 0.0);
    EXPECT_NEAR(master, std::round(master), 1e-6) << "whole samples";
    EXPECT_NEAR(mixer, std::round(mixer), 1e-6) << "whole samples";
  }
  EXPECT_NEAR((with.mixerLatency - without.mixerLatency) * 44100.0, 4096.0, 1e-6);
  EXPECT_NEAR((with.masterLatency - without.masterLatency) * 44100.0, 2048.0, 1e-6);
}

}  // namespace
}  // namespace tessaro::audio_engine::engine
