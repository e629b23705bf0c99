// The engine's export entry over a generated one-clip project: the export runs on the thread its
// message-thread mode gives it and writes the file, a running play refuses it (one that a stop on
// its way ends is waited for), and what the export throws reaches the caller unchanged from
// whichever thread ran it; the engine's own threads and the stems controller's answer take the
// place of the caller's, and a cancel during the separation keeps what was separated; a stem cache
// file holding samples no separation gives fails the export naming its segment.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <cmath>
#include <mutex>
#include <random>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/codec/tests/audio_fixtures.h"
#include "engine/core/threads/thread_pool.h"
#include "engine/engine/engine.h"
#include "engine/engine/engine_impl.h"
#include "engine/engine/project_schedule.h"
#include "engine/engine/tests/application_pump.h"
#include "engine/engine/tests/long_stems_mix.h"
#include "engine/engine/tests/stem_reports.h"
#include "engine/export/checks/export_preflight.h"
#include "engine/export/mix/export_cancelled.h"
#include "engine/export/sinks/partial_path.h"
#include "engine/stems/service/controller/stems_controller.h"
#include "engine/stems/stem_segment.h"
#include "engine/timeline/tests/project_records.h"
#include "testing/paths/test_folders.h"

namespace tessaro::audio_engine::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using codec::testing::TempFolder;

// One mix track over a generated tone of 8 s (16 beats at 120 bpm).
struct OneClip {
  OneClip() {
    source = codec::testing::makeTone(folder.file("tone.wav"), 44100, 2, 8.0, {"-c:a", "pcm_s16le"});
    timeline::fixtures::AudioShape shape;
    shape.beats = 16;
    records.addAudio("a0", shape)["filePath"] = source.string();
    records.record(model::Table::audio, "a0")["sampleRate"] = 44100;
    records.addMixTrack("m0", "a0");
  }
  TempFolder folder;
  fs::path source;
  timeline::fixtures::ProjectRecords records;
};

exporter::EffectsOptions realEffects(const TempFolder& folder) {
  exporter::EffectsOptions effects;
  effects.library = test_folders::out() / "libfxrack_c.so";
  effects.assets = folder.file("no-assets");
  return effects;
}

std::string threadName() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

using testing::ApplicationPump;
using testing::StemReports;

// An engine whose message thread runs in the mode; the caller's is pumped as the application pumps it.
struct EngineInMode {
  static EngineOptions optionsIn(std::int32_t mode) {
    EngineOptions options;
    options.messageThread = mode;
    return options;
  }
  explicit EngineInMode(std::int32_t mode) : engine(optionsIn(mode)) {
    if (mode == kMessageThreadCaller) pump = std::make_unique<ApplicationPump>([this] { engine.pumpMessageThread(); });
  }
  Engine::Impl engine;
  std::unique_ptr<ApplicationPump> pump;  // ends before the engine
};

// Where the export's progress was reported from.
struct ProgressThreads {
  void install(exporter::ExportOptions& options) {
    options.onProgress = [this](const exporter::ExportProgress&) {
      std::lock_guard<std::mutex> lock(mutex);
      ids.insert(std::this_thread::get_id());
      names.insert(threadName());
      ++calls;
    };
  }
  std::mutex mutex;
  std::set<std::thread::id> ids;
  std::set<std::string> names;
  int calls = 0;
};

TEST(ExportProjectTest, AnExportRunsOnTheThreadOfItsModeAndWritesTheFile) {
  struct Row {
    const char* name;
    std::int32_t mode;
    bool effects;
  };
  for (const Row& row :
       {Row{"render", kMessageThreadRender, false}, Row{"render, effects", kMessageThreadRender, true},
        Row{"caller", kMessageThreadCaller, false}, Row{"caller, effects", kMessageThreadCaller, true}}) {
    SCOPED_TRACE(row.name);
    OneClip mix;
    EngineOptions engineOptions;
    engineOptions.messageThread = row.mode;
    if (row.effects) engineOptions.effects = realEffects(mix.folder);
    Engine engine(std::move(engineOptions));
    std::unique_ptr<ApplicationPump> pump;
    if (row.mode == kMessageThreadCaller) pump = std::make_unique<ApplicationPump>([&engine] { engine.pump(); });
    ASSERT_TRUE(engine.loadProject(mix.records.changeSet()).accepted);

    const fs::path output = mix.folder.file("mix.wav");
    exporter::ExportOptions options;
    options.output = exporter::FileSinkOptions{output, 0, 16, 320};
    ProgressThreads progress;
    progress.install(options);
    const exporter::ExportReport report = engine.exportProject(nullptr, std::move(options));

    EXPECT_EQ(report.beats, 16u);
    EXPECT_EQ(progress.calls, 16);
    ASSERT_TRUE(fs::exists(output));
    EXPECT_FALSE(fs::exists(exporter::partialPath(output)));
    EXPECT_EQ(codec::testing::ffmpegDecode(output).size(), 2 * report.writtenFrames);
    if (row.effects) {
      EXPECT_GE(report.effectsLatency, 0.0) << "the engine's effects options reach the export";
    } else {
      EXPECT_EQ(report.effectsLatency, -1.0);
    }
    ASSERT_EQ(progress.ids.size(), 1u) << "one thread runs the whole export";
    if (row.mode == kMessageThreadRender) {
      EXPECT_EQ(*progress.names.begin(), "tso.render");
    } else {
      // Never the application's thread, with or without effects work for it.
      EXPECT_EQ(*progress.ids.begin(), std::this_thread::get_id()) << "the calling thread renders";
    }
  }
}

TEST(ExportProjectTest, APlayThatIsStartingOrPlayingRefusesTheExportAndAnEndedOrFailedOneDoesNot) {
  OneClip mix;
  Engine::Impl engine(EngineOptions{});
  try {
    engine.exportProject(nullptr, exporter::ExportOptions{});
    ADD_FAILURE() << "exported without a project";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "no project is loaded");
  }
  ASSERT_TRUE(engine.loadProject(mix.records.changeSet()).accepted);

  struct Row {
    std::int32_t state;
    bool stopping;
    const char* refusal;  // null: the export runs
  };
  for (const Row& row : {Row{kPlayStarting, false, "a play is running: stop it first"},
                         Row{kPlayPlaying, false, "a play is running: stop it first"},
                         Row{kPlayPlaying, true, "a play is running: stop it first (a stop has waited "},
                         Row{kPlayEnded, false, nullptr}, Row{kPlayFailed, false, nullptr}}) {
    SCOPED_TRACE(row.state);
    engine.setPlayState(row.state);
    if (row.stopping) engine.setStopPhase(0);
    const fs::path output = mix.folder.file("mix-" + std::to_string(row.state) + ".wav");
    exporter::ExportOptions options;
    options.output = exporter::FileSinkOptions{output, 0, 16, 320};
    try {
      const exporter::ExportReport report = engine.exportProject(nullptr, std::move(options));
      EXPECT_EQ(row.refusal, nullptr) << "exported during a play";
      EXPECT_EQ(report.beats, 16u);
      EXPECT_TRUE(fs::exists(output));
    } catch (const std::runtime_error& error) {
      ASSERT_NE(row.refusal, nullptr) << error.what();
      const std::string text = error.what();
      if (row.stopping) {
        EXPECT_EQ(text.rfind(row.refusal, 0), 0u) << text;
        EXPECT_NE(text.find(" of it for the control thread)"), std::string::npos) << text;
      } else {
        EXPECT_EQ(text, row.refusal);
      }
      EXPECT_FALSE(fs::exists(output));
    }
    engine.setStopPhase(-1);
  }
  engine.setPlayState(kPlayIdle);
}

// A stop asked for and still on its way through the control thread (the application was told the
// play stopped): the export waits for it to land, then runs, in either message-thread mode.
TEST(ExportProjectTest, AnExportAfterAStopOnItsWayWaitsForItAndRuns) {
  for (std::int32_t mode : {kMessageThreadRender, kMessageThreadCaller}) {
    SCOPED_TRACE(mode);
    OneClip mix;
    EngineInMode inMode(mode);
    Engine::Impl& engine = inMode.engine;
    ASSERT_TRUE(engine.loadProject(mix.records.changeSet()).accepted);
    engine.setPlayState(kPlayPlaying);
    engine.setStopPhase(0);
    std::atomic<bool> landed{false};
    // The stop, as the control thread runs it: a while later the play has ended.
    engine.post([&] {
      std::this_thread::sleep_for(300ms);
      engine.setPlayState(kPlayIdle);
      engine.setStopPhase(-1);
      landed.store(true);
    });
    const fs::path output = mix.folder.file("after-the-stop.wav");
    exporter::ExportOptions options;
    options.output = exporter::FileSinkOptions{output, 0, 16, 320};
    try {
      const exporter::ExportReport report = engine.exportProject(nullptr, std::move(options));
      EXPECT_TRUE(landed.load()) << "exported before the stop landed";
      EXPECT_EQ(report.beats, 16u);
      EXPECT_EQ(codec::testing::ffmpegDecode(output).size(), 2 * report.writtenFrames);
    } catch (const std::runtime_error& error) {
      ADD_FAILURE() << error.what();
    }
  }
}

// A real play and a stop asked for while the control thread takes the play up, its asking thread held
// (as a busy machine may hold it) just before the stop is queued until the play has started: the
// stop ends that play, and the export asked for next waits for it and runs, in either mode.
TEST(ExportProjectTest, AStopAskedForAsThePlayStartsEndsItAndTheExportAfterItRuns) {
  for (std::int32_t mode : {kMessageThreadRender, kMessageThreadCaller}) {
    SCOPED_TRACE(mode);
    OneClip mix;
    std::atomic<Engine::Impl*> started{nullptr};
    std::atomic<bool> holdTheStop{false};
    std::atomic<bool> playStarted{false};
    EngineOptions options = EngineInMode::optionsIn(mode);
    options.live.interruptHook = [&] {
      if (!holdTheStop.exchange(false)) return;
      const Engine::Impl& engine = *started.load();
      for (int wait = 0; wait < 20000 && engine.playState() == kPlayIdle; ++wait) std::this_thread::sleep_for(1ms);
      playStarted.store(engine.playState() != kPlayIdle);
    };
    Engine::Impl engine(std::move(options));
    std::unique_ptr<ApplicationPump> pump;  // ends before the engine
    if (mode == kMessageThreadCaller) pump = std::make_unique<ApplicationPump>(engine);
    started.store(&engine);
    ASSERT_TRUE(engine.loadProject(mix.records.changeSet()).accepted);

    engine.requestPlay(PlayOptions{});
    holdTheStop.store(true);
    engine.requestStop();
    EXPECT_TRUE(playStarted.load()) << "the play did not start in 20 s";
    const fs::path output = mix.folder.file("after-the-stop.wav");
    exporter::ExportOptions exportOptions;
    exportOptions.output = exporter::FileSinkOptions{output, 0, 16, 320};
    try {
      const exporter::ExportReport report = engine.exportProject(nullptr, std::move(exportOptions));
      EXPECT_EQ(report.beats, 16u);
      EXPECT_EQ(codec::testing::ffmpegDecode(output).size(), 2 * report.writtenFrames);
    } catch (const std::runtime_error& error) {
      ADD_FAILURE() << error.what();
    }
    engine.awaitControlWork();
    EXPECT_EQ(engine.playState(), kPlayIdle);
    EXPECT_EQ(engine.stopPhase(), -1);
  }
}

// The export waits for the stop on its way and no longer: once the stop landed while a play runs on
// (one asked for after it, whose control work is still queued), it is refused at once; while the
// control thread is busy with other work and the stop has not come, a cancel ends its wait; in
// 'render' mode a cancel also ends its wait for the control work queued before it.
TEST(ExportProjectTest, AnExportWaitsForAStopOnItsWayOnlyUntilTheStopLandsOrTheExportIsCancelled) {
  struct Row {
    const char* name;
    std::int32_t mode;
    std::int32_t state;
    bool stopping;   // a stop is on its way when the export is asked for
    bool stopLands;  // 200 ms later the stop lands, and the play runs on
    bool cancel;     // the export is cancelled 300 ms in
    const char* text;
  };
  for (const Row& row :
       {Row{"render, a later play", kMessageThreadRender, kPlayPlaying, true, true, false,
            "a play is running: stop it first"},
        Row{"caller, a later play", kMessageThreadCaller, kPlayPlaying, true, true, false,
            "a play is running: stop it first"},
        Row{"render, cancelled", kMessageThreadRender, kPlayPlaying, true, false, true, "the export was cancelled"},
        Row{"caller, cancelled", kMessageThreadCaller, kPlayPlaying, true, false, true, "the export was cancelled"},
        Row{"render, no play, cancelled", kMessageThreadRender, kPlayIdle, false, false, true,
            "the export was cancelled"}}) {
    SCOPED_TRACE(row.name);
    OneClip mix;
    EngineInMode inMode(row.mode);
    Engine::Impl& engine = inMode.engine;
    ASSERT_TRUE(engine.loadProject(mix.records.changeSet()).accepted);
    engine.setPlayState(row.state);
    if (row.stopping) engine.setStopPhase(0);
    if (row.stopLands) {
      engine.post([&] {
        std::this_thread::sleep_for(200ms);
        engine.setStopPhase(-1);
      });
    }
    // Control work that takes its time: a later play, or a control thread that does not come to the stop.
    std::atomic<bool> release{false};
    std::atomic<bool> busyEnded{false};
    engine.post([&] {
      for (int wait = 0; wait < 6000 && !release.load(); ++wait) std::this_thread::sleep_for(1ms);
      busyEnded.store(true);
    });
    const auto start = std::chrono::steady_clock::now();
    exporter::ExportOptions options;
    options.output = exporter::FileSinkOptions{mix.folder.file("mix.wav"), 0, 16, 320};
    if (row.cancel) options.isCancelled = [start] { return std::chrono::steady_clock::now() - start > 300ms; };
    try {
      engine.exportProject(nullptr, std::move(options));
      ADD_FAILURE() << "exported";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), row.text);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(busyEnded.load()) << "the export waited for the control work behind the stop: " << seconds << " s";
    EXPECT_LT(seconds, 3.0);
    release.store(true);
    engine.awaitControlWork();
    engine.setPlayState(kPlayIdle);
    engine.setStopPhase(-1);
  }
}

TEST(ExportProjectTest, WhatTheExportThrowsReachesTheCallerFromEitherThread) {
  for (std::int32_t mode : {kMessageThreadRender, kMessageThreadCaller}) {
    SCOPED_TRACE(mode);
    OneClip mix;
    EngineInMode inMode(mode);
    Engine::Impl& engine = inMode.engine;
    ASSERT_TRUE(engine.loadProject(mix.records.changeSet()).accepted);

    try {
      engine.exportProject(nullptr, exporter::ExportOptions{});
      ADD_FAILURE() << "exported without a sink";
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), "an export needs a sink or an output file");
    }

    const fs::path output = mix.folder.file("cancelled.wav");
    exporter::ExportOptions options;
    options.output = exporter::FileSinkOptions{output, 0, 16, 320};
    int polls = 0;
    options.isCancelled = [&polls] { return ++polls >= 8; };
    EXPECT_THROW(engine.exportProject(nullptr, std::move(options)), exporter::ExportCancelled);
    EXPECT_FALSE(fs::exists(output));
    EXPECT_FALSE(fs::exists(exporter::partialPath(output)));

    // The engine is not left waiting: a second export runs.
    exporter::ExportOptions again;
    again.output = exporter::FileSinkOptions{output, 0, 16, 320};
    EXPECT_EQ(engine.exportProject(nullptr, std::move(again)).beats, 16u);
  }
}

TEST(ExportProjectTest, WithAStemsControllerACancelDuringTheSeparationEndsTheExportBeforeItRenders) {
  OneClip mix;
  EngineOptions engineOptions;
  engineOptions.stemCache = mix.folder.file("stems");
  engineOptions.stems = StemsOptions{mix.folder.file("no-stem-worker"), mix.folder.file("no-models"), {}};
  Engine::Impl engine(std::move(engineOptions));
  ASSERT_NE(engine.stemsController(), nullptr);
  ASSERT_TRUE(engine.loadProject(mix.records.changeSet()).accepted);

  const fs::path output = mix.folder.file("mix.wav");
  exporter::ExportOptions cancelled;
  cancelled.output = exporter::FileSinkOptions{output, 0, 16, 320};
  int progress = 0;
  cancelled.onProgress = [&progress](const exporter::ExportProgress&) { ++progress; };
  cancelled.isCancelled = [] { return true; };
  EXPECT_THROW(engine.exportProject(nullptr, std::move(cancelled)), exporter::ExportCancelled);
  EXPECT_EQ(progress, 0);
  EXPECT_FALSE(fs::exists(output));

  exporter::ExportOptions options;
  options.output = exporter::FileSinkOptions{output, 0, 16, 320};
  EXPECT_EQ(engine.exportProject(nullptr, std::move(options)).beats, 16u);
  EXPECT_TRUE(fs::exists(output));
}

// The export's stems are planned a beat at a time: a cancel during that planning is answered at the
// next beat, before any stem job is queued and before the export plans its own beats.
TEST(ExportProjectTest, WithAStemsControllerACancelDuringThePlanningOfALongMixIsAnsweredAtTheNextBeat) {
  testing::LongStemsMix mix;
  for (const int answeredAt : {1, 1000}) {
    SCOPED_TRACE(answeredAt);
    const fs::path output = mix.folder.file("mix.wav");
    exporter::ExportOptions options;
    options.output = exporter::FileSinkOptions{output, 0, 16, 320};
    int progress = 0;
    options.onProgress = [&progress](const exporter::ExportProgress&) { ++progress; };
    int polls = 0;
    options.isCancelled = [&polls, answeredAt] { return ++polls >= answeredAt; };
    EXPECT_THROW(mix.engine->exportProject(nullptr, std::move(options)), exporter::ExportCancelled);
    // The yes, and the entry's own look after the separation.
    EXPECT_EQ(polls, answeredAt + 1);
    EXPECT_FALSE(mix.queuedStems());
    EXPECT_EQ(progress, 0);
    EXPECT_FALSE(fs::exists(output));
    EXPECT_FALSE(fs::exists(exporter::partialPath(output)));
  }
}

TEST(ExportProjectTest, WithoutAStemsControllerTheCallersMissingStemsNameTheSegmentsTheCacheLacks) {
  OneClip mix;
  // The vocals turned down: the export reads the track's stems, which the empty stem cache lacks.
  mix.records.addAutomation("v0", "m0", "virtual-stems-vocals", {{0, 0.6}, {16, 0.6}});
  EngineOptions engineOptions;
  engineOptions.stemCache = mix.folder.file("stems");
  fs::create_directories(engineOptions.stemCache);
  Engine::Impl engine(std::move(engineOptions));
  ASSERT_EQ(engine.stemsController(), nullptr);
  ASSERT_TRUE(engine.loadProject(mix.records.changeSet()).accepted);
  const fs::path output = mix.folder.file("mix.wav");
  exporter::ExportOptions options;
  options.output = exporter::FileSinkOptions{output, 0, 16, 320};
  options.missingStems = {"a0 vocals 0", "a0 vocals 1"};
  try {
    engine.exportProject(nullptr, std::move(options));
    ADD_FAILURE() << "exported without the stems";
  } catch (const std::runtime_error& error) {
    const std::string text = error.what();
    EXPECT_NE(text.find(" missing from the stem cache; the render would play silence for them: "
                        "a0 vocals 0 (and 1 more)"),
              std::string::npos)
        << text;
  }
  EXPECT_FALSE(fs::exists(output));
}

// The one-clip mix with its vocals turned down reads the track's stems from a stem cache that the
// test fills with the track itself (each of the four stems a quarter of it), segment 0 (7 s) and
// segment 1 (the last second). A segment file of the right size whose samples are not finite
// numbers, or far beyond any level a separation gives, is damaged: the export fails naming it, and
// never plays it as a dropout or a burst.
TEST(ExportProjectTest, AStemSegmentHoldingSamplesNoSeparationGivesFailsTheExportNamingIt) {
  constexpr std::size_t kSegmentFrames = 308700;
  struct Row {
    const char* name;
    std::int32_t segment;  // the damaged one, or -1
    std::function<void(std::vector<float>&)> damage;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Row> rows{
      {"an intact cache", -1, nullptr},
      {"one NaN in every plane", 0, [nan](std::vector<float>& plane) { plane[100000] = nan; }},
      {"one 1e30 in every plane", 1, [](std::vector<float>& plane) { plane[1000] = 1e30f; }},
      {"one -1e30 in every plane", 0, [](std::vector<float>& plane) { plane[kSegmentFrames - 1] = -1e30f; }},
      {"one infinity in every plane", 1, [](std::vector<float>& plane) { plane[0] = INFINITY; }},
      {"every sample garbage", 0,
       [](std::vector<float>& plane) {
         std::mt19937 bits(7);
         for (float& sample : plane) {
           const std::uint32_t word = bits();
           std::memcpy(&sample, &word, sizeof sample);
         }
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    OneClip mix;
    mix.records.addAutomation("v0", "m0", "virtual-stems-vocals", {{0, 0.6}, {16, 0.6}});
    const fs::path stems = mix.folder.file("stems");
    const std::vector<float> track = codec::testing::ffmpegDecode(mix.source);
    const std::size_t frames = track.size() / 2;
    for (std::int32_t segment = 0; segment < 2; ++segment) {
      const std::size_t first = static_cast<std::size_t>(segment) * kSegmentFrames;
      const std::size_t length = std::min(kSegmentFrames, frames - first);
      std::vector<std::vector<float>> planes(8, std::vector<float>(length));
      for (std::size_t plane = 0; plane < planes.size(); ++plane) {
        for (std::size_t i = 0; i < length; ++i) planes[plane][i] = 0.25f * track[2 * (first + i) + plane % 2];
        if (segment == row.segment) row.damage(planes[plane]);
      }
      const std::vector<std::span<const float>> views(planes.begin(), planes.end());
      stems::writeSegmentFile(stems, "a0", stems::FileType::stems, segment, views);
    }
    EngineOptions engineOptions;
    engineOptions.stemCache = stems;
    Engine::Impl engine(std::move(engineOptions));
    ASSERT_TRUE(engine.loadProject(mix.records.changeSet()).accepted);
    const fs::path output = mix.folder.file("mix.wav");
    exporter::ExportOptions options;
    options.output = exporter::FileSinkOptions{output, 0, 16, 320};
    if (row.segment < 0) {
      const exporter::ExportReport report = engine.exportProject(nullptr, std::move(options));
      EXPECT_TRUE(report.diagnostics.empty()) << report.diagnostics.front();
      // The stems play over the whole clip: no 100-ms window of it silent, none louder than the track.
      const std::vector<float> mixed = codec::testing::ffmpegDecode(output);
      for (std::size_t at = 0; at + 8820 <= std::min(mixed.size(), 2 * (frames - 44100)); at += 8820) {
        float peak = 0.0f;
        for (std::size_t i = at; i < at + 8820; ++i) peak = std::max(peak, std::fabs(mixed[i]));
        EXPECT_GT(peak, 0.01f) << "at frame " << at / 2;
        EXPECT_LT(peak, 1.0f) << "at frame " << at / 2;
      }
      continue;
    }
    const std::string head = "stem segment " + std::to_string(row.segment) + " of audio a0 (stem channel ";
    const std::string tail = ") in " + stems.string() +
                             " is damaged: it holds samples that are not finite numbers or beyond any level a "
                             "separation gives";
    try {
      engine.exportProject(nullptr, std::move(options));
      ADD_FAILURE() << "exported the damaged segment";
    } catch (const std::runtime_error& error) {
      const std::string text = error.what();
      EXPECT_TRUE(text.starts_with(head) && text.ends_with(tail)) << text;
    }
    EXPECT_FALSE(fs::exists(output));
  }
}

TEST(ExportProjectTest, TheEnginesThreadsTakeThePlaceOfTheCallers) {
  // A count the caller asks for that no row expects.
  const std::int32_t asked = core::defaultWorkerCount() == 5 ? 6 : 5;
  struct Row {
    std::uint32_t engineThreads;
    std::int32_t reported;
  };
  for (const Row& row : {Row{3, 3}, Row{0, core::defaultWorkerCount()}}) {
    SCOPED_TRACE(row.engineThreads);
    OneClip mix;
    EngineOptions engineOptions;
    engineOptions.threads = row.engineThreads;
    Engine::Impl engine(std::move(engineOptions));
    ASSERT_TRUE(engine.loadProject(mix.records.changeSet()).accepted);
    exporter::ExportOptions options;
    options.output = exporter::FileSinkOptions{mix.folder.file("mix.wav"), 0, 16, 320};
    options.threads = asked;
    EXPECT_EQ(engine.exportProject(nullptr, std::move(options)).threads, row.reported);
  }
}

// The stems controller's answer takes the place of what the caller had found missing: a worker
// that fails the segment is named by its failure; a worker that cannot start leaves the segments
// unseparated and unnamed (the controller names failures only, and a worker that is unavailable is
// no failure of the segment).
TEST(ExportProjectTest, WithAStemsControllerItsAnswerTakesThePlaceOfTheCallersMissingStems) {
  struct Row {
    const char* name;
    bool workerStarts;
    std::vector<std::string> named;
  };
  for (const Row& row : {Row{"the worker fails the job", true, {"the model broke"}},
                         Row{"the worker does not start", false, {}}}) {
    SCOPED_TRACE(row.name);
    OneClip mix;
    mix.records.addAutomation("v0", "m0", "virtual-stems-vocals", {{0, 0.6}, {16, 0.6}});
    const nlohmann::json script = {
        {"steps",
         {{{"out", {R"({"error":{"code":"FAILED","message":"the model broke"},"id":{id},"ok":false})"}}}}}};
    std::ofstream(mix.folder.file("script.json")) << script.dump();
    StemReports events;
    EngineOptions engineOptions;
    engineOptions.events = &events;
    engineOptions.stemCache = mix.folder.file("stems");
    engineOptions.stems =
        row.workerStarts
            ? StemsOptions{test_folders::tests() / "tso-stems-helper-fake", mix.folder.file("models"),
                           {"--script", mix.folder.file("script.json").string()}}
            : StemsOptions{mix.folder.file("no-stem-worker"), mix.folder.file("no-models"), {}};
    Engine::Impl engine(std::move(engineOptions));
    ASSERT_NE(engine.stemsController(), nullptr);
    ASSERT_TRUE(engine.loadProject(mix.records.changeSet()).accepted);
    const fs::path output = mix.folder.file("mix.wav");
    exporter::ExportOptions options;
    options.output = exporter::FileSinkOptions{output, 0, 16, 320};
    options.missingStems = {"named by the caller", "also named by the caller"};
    try {
      engine.exportProject(nullptr, std::move(options));
      ADD_FAILURE() << "exported without the stems";
    } catch (const std::runtime_error& error) {
      const std::string text = error.what();
      EXPECT_FALSE(events.failures().empty()) << "the controller reported the failure";
      EXPECT_EQ(text, exporter::stemCacheText(std::stoull(text), row.named));
    }
    EXPECT_FALSE(fs::exists(output));
  }
}

// Two tracks whose vocals are turned down, each on a source of its own: the stand-in worker
// separates the first track's segment at once and holds the second's until the cancel that
// follows it. The export is cancelled once the worker holds the second.
TEST(ExportProjectTest, ACancelDuringTheSeparationKeepsTheSegmentsThatWereSeparated) {
  codec::testing::TempFolder folder;
  timeline::fixtures::ProjectRecords records;
  for (const char* track : {"0", "1"}) {
    const std::string audio = std::string("a") + track;
    const std::string mixData = std::string("m") + track;
    const fs::path source =
        codec::testing::makeTone(folder.file(audio + ".wav"), 44100, 2, 4.0, {"-c:a", "pcm_s16le"});
    timeline::fixtures::AudioShape shape;
    shape.beats = 8;
    records.addAudio(audio, shape)["filePath"] = source.string();
    records.record(model::Table::audio, audio)["sampleRate"] = 44100;
    records.addMixTrack(mixData, audio);
    records.addAutomation("v" + std::string(track), mixData, "virtual-stems-vocals", {{0, 0.6}, {8, 0.6}});
  }
  const nlohmann::json result = {{"channels", 2},
                                 {"device", {{"name", "Fake"}, {"requested", "cpu"}, {"type", "CPU"}}},
                                 {"processTimeMs", 10.0},
                                 {"sampleRate", 44100},
                                 {"speed", 2.0},
                                 {"stems", {"vocals", "bass", "drums", "other"}}};
  const std::string separated = R"({"id":{id},"ok":true,"result":)" + result.dump() + "}";
  const std::string cancelled = R"({"error":{"code":"CANCELLED","message":"Cancelled"},"id":{prevId},"ok":false})";
  const nlohmann::json script = {
      {"steps", {{{"out", {separated}}}, {{"out", nlohmann::json::array()}}, {{"out", {cancelled}}}}},
      {"result", result}};
  std::ofstream(folder.file("script.json")) << script.dump();
  StemReports events;
  EngineOptions engineOptions;
  engineOptions.events = &events;
  engineOptions.stemCache = folder.file("stems");
  engineOptions.stems = StemsOptions{test_folders::tests() / "tso-stems-helper-fake", folder.file("models"),
                                     {"--script", folder.file("script.json").string(), "--record",
                                      folder.file("received.txt").string()}};
  Engine::Impl engine(std::move(engineOptions));
  ASSERT_TRUE(engine.loadProject(records.changeSet()).accepted);

  const fs::path output = folder.file("mix.wav");
  exporter::ExportOptions options;
  options.output = exporter::FileSinkOptions{output, 0, 16, 320};
  int progress = 0;
  options.onProgress = [&progress](const exporter::ExportProgress&) { ++progress; };
  // The worker has received both process requests: it holds the second.
  options.isCancelled = [&folder] {
    std::ifstream received(folder.file("received.txt"));
    int requests = 0;
    for (std::string line; std::getline(received, line);) {
      requests += line.find(R"("cmd":"process")") != std::string::npos;
    }
    return requests == 2;
  };
  EXPECT_THROW(engine.exportProject(nullptr, std::move(options)), exporter::ExportCancelled);
  EXPECT_EQ(progress, 0);
  EXPECT_FALSE(fs::exists(output));

  const std::vector<StemReports::Segment> ready = events.ready();
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].audioKey, "a0") << "the track that plays first is separated first";
  StemsController& stems = *engine.stemsController();
  EXPECT_TRUE(stems.isCached("a0", ready[0].type, ready[0].index)) << "the separated segment stays in the cache";
  EXPECT_FALSE(stems.isCached("a1", ready[0].type, 0));
  std::size_t files = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder.file("stems"))) {
    files += entry.is_regular_file() && entry.path().filename().string().find("a0") != std::string::npos;
  }
  EXPECT_GE(files, 1u) << "its file is on disk";
}

}  // namespace
}  // namespace tessaro::audio_engine::engine
