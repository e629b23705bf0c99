// The play through the export pipeline (mode 1) of a generated one-clip project, heard through the
// device output that the test pulls faster than real time, in both message-thread modes: the
// source at the clip's position under the play's anchor, its states and end; a stop during the
// play; a start past the last beat; the diagnostics of the plan as play notes; stems the cache lacks;
// the render held behind the planning.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/codec/tests/audio_fixtures.h"
#include "engine/engine/engine_impl.h"
#include "engine/engine/tests/application_pump.h"
#include "engine/engine/tests/long_stems_mix.h"
#include "engine/engine/tests/play_listener.h"
#include "engine/engine/tests/recording_event_sink.h"
#include "engine/engine/tests/stem_reports.h"
#include "engine/engine/project_schedule.h"
#include "engine/export/checks/export_preflight.h"
#include "engine/schedule/tests/schedule_fixture.h"
#include "testing/paths/test_folders.h"

namespace tessaro::audio_engine::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::ApplicationPump;
using testing::PlayListener;

// One mix track over a generated 16-bit tone of 6 s (12 beats at 120 bpm).
struct OneClip {
  OneClip() {
    source = codec::testing::makeTone(folder.file("tone.wav"), 44100, 2, 6.0, {"-c:a", "pcm_s16le"});
    timeline::fixtures::AudioShape shape;
    shape.beats = 12;
    records.addAudio("a0", shape)["filePath"] = source.string();
    records.record(model::Table::audio, "a0")["sampleRate"] = 44100;
    records.addMixTrack("m0", "a0");
  }
  codec::testing::TempFolder folder;
  fs::path source;
  timeline::fixtures::ProjectRecords records;
};

// The engine with a device output over its ring, pulled by the test; `configure` adds to the
// engine's options.
struct Listener {
  Listener(std::int32_t mode, const OneClip& mix, const std::function<void(EngineOptions&)>& configure = {}) {
    EngineOptions options;
    options.messageThread = mode;
    options.events = &events;
    if (configure) configure(options);
    engine = std::make_unique<Engine::Impl>(std::move(options));
    if (mode == kMessageThreadCaller) pump = std::make_unique<ApplicationPump>(*engine);
    EXPECT_TRUE(engine->loadProject(mix.records.changeSet()).accepted);
    device = std::make_unique<PlayListener>(*engine);
  }
  ~Listener() {
    device.reset();
    pump.reset();
    engine.reset();
  }
  void listenUntil(const std::function<bool()>& done, const std::function<void()>& perBlock = {}) {
    device->listenUntil(done, perBlock);
  }

  testing::RecordingEventSink events;
  std::unique_ptr<Engine::Impl> engine;
  std::unique_ptr<ApplicationPump> pump;
  std::unique_ptr<PlayListener> device;
};

TEST(ExportPlayTest, ThePlayIsTheSourceAtTheClipsPositionUnderItsAnchorAndEnds) {
  for (std::int32_t mode : {kMessageThreadRender, kMessageThreadCaller}) {
    SCOPED_TRACE(mode);
    OneClip mix;
    Listener listener(mode, mix);
    PlayOptions play;
    play.mode = 1;
    listener.engine->requestPlay(play);
    listener.listenUntil([&] {
      const std::int32_t state = listener.engine->playState();
      return state >= kPlayEnded && listener.events.lastStateIs(state);
    });
    ASSERT_EQ(listener.engine->playState(), kPlayEnded) << ::testing::PrintToString(listener.engine->playNotes());
    EXPECT_TRUE(listener.engine->playNotes().empty()) << listener.engine->playNotes().front();
    EXPECT_FALSE(listener.engine->livePlayActive());
    const TimingRecord timing = listener.engine->lastTiming();
    EXPECT_TRUE(timing.flag);
    EXPECT_EQ(timing.values[1], 0.0) << "start beat";
    EXPECT_EQ(timing.values[2], 12.0) << "beats planned";
    const std::vector<std::string> events = listener.events.events();
    EXPECT_EQ(events, (std::vector<std::string>{"state 1", "state 2", "state 3"}));
    EXPECT_EQ(listener.device->output.status().ended, 1) << "the end marker was heard";

    // The tone from where it is first heard on, sample for sample (both 16-bit), at one fixed shift:
    // the equaliser's 1024 frames and the clip's position.
    const std::vector<float> source = codec::testing::ffmpegDecode(mix.source);
    const std::vector<float>& heard = listener.device->heard;
    ASSERT_GT(heard.size(), 2u * 44100u * 5u);
    const auto frames = [](const std::vector<float>& samples) { return static_cast<long>(samples.size() / 2); };
    const auto sourceAt = [&](long frame) {
      return frame >= 0 && frame < frames(source) ? source[static_cast<std::size_t>(2 * frame)] : 0.0f;
    };
    long shift = 0;
    double best = 1e300;
    for (long candidate = -8192; candidate <= 8192; ++candidate) {
      double error = 0.0;
      for (long i = 66150; i < 66150 + 2000; ++i) error += std::fabs(heard[2 * i] - sourceAt(i + candidate));
      if (error < best) {
        best = error;
        shift = candidate;
      }
    }
    double errorEnergy = 0.0;
    double signalEnergy = 0.0;
    double worst = 0.0;
    for (long i = 4096; i < std::min(frames(heard), frames(source)) - 4 * 2048 - std::abs(shift); ++i) {
      const double difference = heard[2 * i] - sourceAt(i + shift);
      errorEnergy += difference * difference;
      signalEnergy += double(sourceAt(i + shift)) * sourceAt(i + shift);
      worst = std::max(worst, std::fabs(difference));
    }
    long onset = 0;
    while (onset < frames(heard) && std::fabs(heard[2 * onset]) < 1e-3f) ++onset;
    EXPECT_LT(errorEnergy, 1e-9 * signalEnergy) << "shift " << shift;
    EXPECT_LE(worst, 1e-6) << "sample-exact after the shift";
    EXPECT_NEAR(static_cast<double>(onset), static_cast<double>(-shift), 1.0) << "the source starts where it is heard";
  }
}

TEST(ExportPlayTest, AStopDuringThePlayEndsItAndAStartPastTheLastBeatPlaysNothingAndEnds) {
  for (std::int32_t mode : {kMessageThreadRender, kMessageThreadCaller}) {
    SCOPED_TRACE(mode);
    OneClip mix;
    Listener listener(mode, mix);
    PlayOptions play;
    play.mode = 1;
    listener.engine->requestPlay(play);
    int blocks = 0;
    listener.listenUntil([&] { return blocks >= 20 && listener.engine->playState() != kPlayPlaying; },
                         [&] {
                           if (++blocks == 20) listener.engine->requestStop();
                         });
    EXPECT_GE(blocks, 20);
    EXPECT_EQ(listener.engine->playState(), kPlayIdle);
    EXPECT_FALSE(listener.engine->livePlayActive());
    EXPECT_FALSE(listener.engine->lastTiming().flag) << "the stop's times";

    PlayOptions past;
    past.mode = 1;
    past.startBeat = 400;
    listener.engine->requestPlay(past);
    listener.listenUntil([&] { return listener.engine->playState() >= kPlayEnded; });
    EXPECT_EQ(listener.engine->playState(), kPlayEnded);
    EXPECT_EQ(listener.engine->lastTiming().values[2], 0.0) << "no beat planned";
  }
}

TEST(ExportPlayTest, AStopDuringTheStemSeparationEndsThePlayBeforeItRendersAnything) {
  OneClip mix;
  // The vocals turned down: the play needs the track's stems; the stand-in worker takes 1.5 s over
  // its first request and then exits without an answer.
  mix.records.addAutomation("v0", "m0", "virtual-stems-vocals", {{0, 0.6}, {12, 0.6}});
  std::ofstream(mix.folder.file("script.json")) << R"({"steps": [{"out": [{"sleepMs": 1500}], "then": "exit"}]})";
  testing::RecordingEventSink events;
  EngineOptions options;
  options.events = &events;
  options.stemCache = mix.folder.file("stems");
  options.stems = StemsOptions{test_folders::tests() / "tso-stems-helper-fake", mix.folder.file("models"),
                               {"--script", mix.folder.file("script.json").string()}};
  Engine::Impl engine(std::move(options));
  ASSERT_NE(engine.stemsController(), nullptr);
  ASSERT_TRUE(engine.loadProject(mix.records.changeSet()).accepted);
  PlayOptions play;
  play.mode = 1;
  engine.requestPlay(play);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(engine.playState(), kPlayStarting) << "waiting for the separation";
  engine.requestStop();
  for (int wait = 0; wait < 5000 && !(engine.playState() == kPlayIdle && events.lastStateIs(kPlayIdle)); ++wait) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(engine.playState(), kPlayIdle);
  EXPECT_FALSE(engine.livePlayActive());
  EXPECT_FALSE(engine.lastTiming().flag) << "no start timing: nothing was rendered";
  std::vector<std::string> states;
  for (const std::string& event : events.events()) {
    if (event.rfind("state ", 0) == 0) states.push_back(event);
  }
  EXPECT_EQ(states, (std::vector<std::string>{"state 1", "state 0"}));
}

// The play's stems are planned a beat at a time: a stop while they are planned ends the play in
// state 0 before any stem job is queued or its own schedule is built.
TEST(ExportPlayTest, AStopDuringTheStemPlanningOfALongMixEndsThePlayBeforeAnyStemIsQueued) {
  testing::LongStemsMix mix;
  Engine::Impl& engine = *mix.engine;
  PlayOptions play;
  play.mode = 1;
  engine.requestPlay(play);
  std::this_thread::sleep_for(30ms);
  engine.requestStop();
  for (int wait = 0; wait < 10000 && !(engine.playState() == kPlayIdle && mix.events.lastStateIs(kPlayIdle)); ++wait) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(engine.playState(), kPlayIdle);
  EXPECT_FALSE(engine.lastTiming().flag) << "no start timing: nothing was rendered";
  EXPECT_FALSE(mix.queuedStems());
}

// In 'caller' mode the play's set-up waits for the application's thread to build its session, and
// nobody pumps: a stop overtakes the wait, the session is never built, and the play ends quietly.
TEST(ExportPlayTest, AStopWhileTheSetUpWaitsForTheApplicationEndsThePlayQuietly) {
  OneClip mix;
  testing::RecordingEventSink events;
  EngineOptions options;
  options.messageThread = kMessageThreadCaller;
  options.events = &events;
  Engine::Impl engine(std::move(options));
  ASSERT_TRUE(engine.loadProject(mix.records.changeSet()).accepted);
  PlayOptions play;
  play.mode = 1;
  engine.requestPlay(play);
  for (int wait = 0; wait < 20000 && events.workQueued.load() == 0; ++wait) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(events.workQueued.load(), 1u) << "the set-up asked for the message thread";
  engine.requestStop();
  for (int wait = 0; wait < 5000 && !(engine.playState() == kPlayIdle && events.lastStateIs(kPlayIdle)); ++wait) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(events.events(), (std::vector<std::string>{"state 1", "state 0"}));
  EXPECT_TRUE(engine.playNotes().empty()) << engine.playNotes().front();
  EXPECT_FALSE(engine.lastTiming().flag) << "nothing was rendered";
  // The session's construction was taken back: a pump now runs nothing of it.
  engine.pumpMessageThread();
  EXPECT_EQ(events.workQueued.load(), 1u);
  EXPECT_EQ(engine.playState(), kPlayIdle);
}

TEST(ExportPlayTest, TheDiagnosticsOfTheControlsAndOfTheScheduleArePlayNotesInThatOrder) {
  OneClip mix;
  mix.records.addAutomation("x0", "m0", "no-such-control", {{0, 0.5}, {12, 0.5}});
  mix.records.record(model::Table::audio, "a0")["sampleRate"] = 0;
  Listener listener(kMessageThreadRender, mix);
  PlayOptions play;
  play.mode = 1;
  listener.engine->requestPlay(play);
  listener.listenUntil([&] { return listener.engine->playState() >= kPlayEnded; });
  ASSERT_EQ(listener.engine->playState(), kPlayEnded) << ::testing::PrintToString(listener.engine->playNotes());
  EXPECT_EQ(listener.engine->playNotes(),
            (std::vector<std::string>{"automation x0 on m0 names no known control (no-such-control); the app drops it",
                                      "audio a0 has no sample rate; the stretcher assumes 44100"}));
}

// The vocals turned down: the play reads the track's stems, which the empty stem cache lacks. Without
// a stems controller nothing names them; with one whose worker fails the job, its failure does.
TEST(ExportPlayTest, StemsTheCacheLacksFailThePlayWithTheStemCacheTextBeforeItRenders) {
  struct Row {
    const char* name;
    bool controller;
    std::vector<std::string> named;
  };
  for (const Row& row : {Row{"no stems controller", false, {}},
                         Row{"a controller whose worker fails the job", true, {"the model broke"}}}) {
    SCOPED_TRACE(row.name);
    OneClip mix;
    mix.records.addAutomation("v0", "m0", "virtual-stems-vocals", {{0, 0.6}, {12, 0.6}});
    const nlohmann::json script = {
        {"steps",
         {{{"out", {R"({"error":{"code":"FAILED","message":"the model broke"},"id":{id},"ok":false})"}}}}}};
    std::ofstream(mix.folder.file("script.json")) << script.dump();
    testing::StemReports events;
    EngineOptions options;
    options.events = &events;
    options.stemCache = mix.folder.file("stems");
    fs::create_directories(options.stemCache);
    if (row.controller) {
      options.stems = StemsOptions{test_folders::tests() / "tso-stems-helper-fake", mix.folder.file("models"),
                                   {"--script", mix.folder.file("script.json").string()}};
    }
    Engine::Impl engine(std::move(options));
    ASSERT_EQ(engine.stemsController() != nullptr, row.controller);
    ASSERT_TRUE(engine.loadProject(mix.records.changeSet()).accepted);
    PlayOptions play;
    play.mode = 1;
    engine.requestPlay(play);
    for (int wait = 0; wait < 10000 && !(engine.playState() == kPlayFailed && events.lastStateIs(kPlayFailed));
         ++wait) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(engine.playState(), kPlayFailed);
    const std::vector<std::string> notes = engine.playNotes();
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back(), exporter::stemCacheText(std::stoull(notes.back()), row.named));
    std::vector<std::string> states;
    for (const std::string& event : events.events()) {
      if (event.rfind("state ", 0) == 0) states.push_back(event);
    }
    EXPECT_EQ(states, (std::vector<std::string>{"state 1", "state 4"})) << "it never played";
    EXPECT_FALSE(engine.lastTiming().flag) << "no start timing: nothing was rendered";
    EXPECT_FALSE(engine.livePlayActive());
  }
}

// The play's effects host pumps the effects library's events after each posted beat: there the
// position of the driven render is read, which stays put until the seventh beat is posted and then
// follows the previous beat's start less 1 s, to within a block.
TEST(ExportPlayTest, TheRenderStartsAfterSevenBeatsAndStaysOneSecondBehindThePlanning) {
  for (const std::int32_t mode : {kMessageThreadRender, kMessageThreadCaller}) {
    SCOPED_TRACE(mode);
    OneClip mix;
    std::mutex mutex;
    std::vector<double> positions;  // at each beat's pump
    Engine::Impl* engine = nullptr;
    Listener listener(mode, mix, [&](EngineOptions& options) {
      exporter::EffectsOptions effects;
      effects.library = test_folders::out() / "libfxrack_c.so";
      effects.assets = mix.folder.file("no-assets");
      effects.pumpMessages = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        positions.push_back(engine->renderedUpTo());
      };
      options.effects = effects;
    });
    engine = listener.engine.get();
    PlayOptions play;
    play.mode = 1;
    engine->requestPlay(play);
    listener.listenUntil([&] { return engine->playState() >= kPlayEnded; });
    ASSERT_EQ(engine->playState(), kPlayEnded) << ::testing::PrintToString(engine->playNotes());

    const std::unique_ptr<ProjectSchedule> planned = engine->makeProjectScheduleFrom(engine->project(), 0);
    const std::vector<schedule::BeatPlan>& beats = planned->schedule.beats;
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(positions.size(), beats.size()) << "one pump per beat";
    const double block = 2048.0 / 44100.0;
    for (std::size_t beat = 1; beat < beats.size(); ++beat) {
      SCOPED_TRACE(beat);
      if (beat <= 6) {
        EXPECT_EQ(positions[beat], positions[0]) << "nothing rendered yet";
      } else {
        const double target = beats[beat - 1].renderTime - 1.0;
        EXPECT_GE(positions[beat], target - 1e-9);
        EXPECT_LT(positions[beat], target + block + 1e-9);
      }
    }
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::engine
