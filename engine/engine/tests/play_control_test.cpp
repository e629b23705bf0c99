// Play control over a real synth session of a generated project, in both message-thread modes:
// stops with their times and notes, the end and the failure of a play, and the play's session
// retired on the message thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "engine/engine/engine.h"
#include "engine/engine/engine_impl.h"
#include "engine/engine/tests/application_pump.h"
#include "engine/engine/tests/recording_event_sink.h"
#include "engine/export/synth/synth_session.h"
#include "engine/schedule/tests/schedule_fixture.h"
#include "engine/synth/engine.h"

namespace tessaro::audio_engine::engine {
namespace {

using namespace std::chrono_literals;

using testing::ApplicationPump;

// An engine with a generated two-track mix. The optional hook goes into the live options, where a
// test can use it to slow the render thread down.
struct Fixture {
  explicit Fixture(std::int32_t mode, std::function<void()> syncHook = {}) : mix(schedule::testing::prepare(
                                                                                schedule::testing::tracks(2))) {
    EngineOptions options;
    options.messageThread = mode;
    options.events = &sink;
    options.live.syncHook = std::move(syncHook);
    engine = std::make_unique<Engine::Impl>(std::move(options));
    if (mode == kMessageThreadCaller) pump = std::make_unique<ApplicationPump>(*engine);
  }
  // The pump goes first because it calls into the engine. Both resets do nothing if a test has
  // already emptied the pointers.
  ~Fixture() {
    pump.reset();
    engine.reset();
  }
  // A live render of a session made for the project, as the live play starts one.
  void startLivePlay() {
    // Default options must give a live session without an effects host. The session is moved into
    // the start request, so it can't be used here afterwards. The active flag and the playing
    // state are set by hand, because posting the render alone is only part of starting a play.
    PlayOptions play;
    auto session = engine->makeSession(mix->project, *mix->evaluator, play);
    EXPECT_TRUE(session->live);
    EXPECT_EQ(session->effectsHost(), nullptr);
    detail::StartRender start;
    start.session = std::move(session);
    start.kind = 0;
    engine->postRender(std::move(start));
    engine->setLivePlayActive(true);
    engine->setPlayState(kPlayPlaying);
  }
  // Waits for both the engine's state and the matching event, since one may be seen before the
  // other. It gives up after five seconds at the earliest. A failed ASSERT leaves only this
  // helper, and the calling test goes on.
  void waitFor(std::int32_t state) {
    for (int wait = 0; wait < 5000 && !(engine->playState() == state && sink.lastStateIs(state)); ++wait) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(engine->playState(), state);
    ASSERT_TRUE(sink.lastStateIs(state));
  }

  // The sink and the mix are declared before the engine so that they outlive it: the engine
  // reports to the one, and its sessions are made from the other's project and evaluator.
  testing::RecordingEventSink sink;
  std::unique_ptr<schedule::testing::PlannedMix> mix;
  std::unique_ptr<Engine::Impl> engine;
  std::unique_ptr<ApplicationPump> pump;
};

TEST(PlayControlTest, AStopEndsTheRenderRetiresThePlayAndTimesItself) {
  for (std::int32_t mode : {kMessageThreadRender, kMessageThreadCaller}) {
    SCOPED_TRACE(mode);
    Fixture fixture(mode);
    fixture.startLivePlay();
    // The request returns before the stop is complete, so the results are read only after the idle
    // state has arrived.
    fixture.engine->requestStop();
    fixture.waitFor(kPlayIdle);
    EXPECT_FALSE(fixture.engine->livePlayActive());
    // The stop reports the idle state first and then ends its phase.
    for (int wait = 0; wait < 5000 && fixture.engine->stopPhase() != -1; ++wait) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(fixture.engine->stopPhase(), -1);
    const TimingRecord timing = fixture.engine->lastTiming();
    EXPECT_FALSE(timing.flag);
    EXPECT_GE(timing.values[2], 0.0);  // the render thread's part
    EXPECT_TRUE(fixture.engine->playNotes().empty());
    // A second stop finds no play: nothing more happens.
    const std::size_t events = fixture.sink.events().size();
    fixture.engine->requestStop();
    // Leaves time for a wrongly sent event to show up before the counts are compared.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(fixture.sink.events().size(), events);
    EXPECT_TRUE(fixture.engine->playNotes().empty());
  }
}

TEST(PlayControlTest, ASlowStopLeavesANoteNamingWhereItWaited) {
  Fixture* running = nullptr;
  // Declared before the fixture because the hook reads it until the engine is gone.
  std::atomic<bool> slow{true};
  Fixture fixture(kMessageThreadRender, [&] {
    if (slow.load()) std::this_thread::sleep_for(1050ms);
  });
  running = &fixture;
  fixture.startLivePlay();
  fixture.engine->requestStop();
  // The stop waits for the control thread first, then for the render thread's slow hook.
  std::string waitNote;
  // The wait note has to be caught while the stop is still pending, so it is polled during the
  // hook's sleep of 1050 ms.
  for (int wait = 0; wait < 500 && waitNote.find("render") == std::string::npos; ++wait) {
    std::this_thread::sleep_for(2ms);
    waitNote = running->engine->stopWaitNote();
  }
  EXPECT_NE(waitNote.find("of it for the render thread)"), std::string::npos) << waitNote;
  fixture.waitFor(kPlayIdle);
  // The idle state can be seen before the note is written, so the note gets its own wait.
  for (int wait = 0; wait < 1000 && fixture.engine->playNotes().empty(); ++wait) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(fixture.engine->playNotes().size(), 1u);
  const std::string note = fixture.engine->playNotes()[0];
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test. With a hook of 1.05 s, any total from 1 s to just under 2 s fits.
  EXPECT_EQ(note.rfind("the stop took 1.", 0), 0u) << note;
  EXPECT_NE(note.find(" waiting for the render thread"), std::string::npos) << note;
  // Lets hook calls during the teardown return at once.
  slow = false;
}

TEST(PlayControlTest, AFailedPlayStaysFailedThroughAStopAndAnEndedPlayIsRetired) {
  Fixture fixture(kMessageThreadRender);
  fixture.startLivePlay();
  fixture.engine->failPlay("the stretcher stopped");
  fixture.waitFor(kPlayFailed);
  EXPECT_EQ(fixture.engine->playNotes().back(), "the stretcher stopped");
  EXPECT_FALSE(fixture.engine->livePlayActive());
  // A stop after a failure must not turn the failed state into idle, so the reason for the end
  // stays visible.
  fixture.engine->requestStop();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(fixture.engine->playState(), kPlayFailed);

  fixture.startLivePlay();
  std::atomic<bool> ended{false};
  // The play is ended on the control thread. The flag follows the call, so the state can be read
  // as soon as it is set.
  fixture.engine->post([&] {
    fixture.engine->endPlay();
    ended = true;
  });
  for (int wait = 0; wait < 5000 && !ended.load(); ++wait) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(fixture.engine->playState(), kPlayEnded);
  EXPECT_FALSE(fixture.engine->livePlayActive());
}

TEST(PlayControlTest, AnExportPipelineSessionAppliesTheOutputGain) {
  Fixture fixture(kMessageThreadRender);
  PlayOptions play;
  play.mode = 1;
  play.fast = true;
  // This session is only inspected and never posted to the render thread.
  auto session = fixture.engine->makeSession(fixture.mix->project, *fixture.mix->evaluator, play);
  EXPECT_FALSE(session->live);
  EXPECT_EQ(session->controller().engine()->fastEq, 1);
  // The project's gain is in decibels and the engine's is a linear factor: 0 gives 1.0, and -20
  // gives 10^-1, or 0.1.
  EXPECT_DOUBLE_EQ(session->controller().engine()->masterGain,
                   std::pow(10.0, fixture.mix->project->recordOutputGain / 20.0));
  EXPECT_TRUE(Engine::isa() == "avx2" || Engine::isa() == "sse2");
}

}  // namespace
}  // namespace tessaro::audio_engine::engine

namespace tessaro::audio_engine::engine {
namespace {

TEST(PlayControlTest, DestroyingTheEngineStopsARunningPlayFirst) {
  for (std::int32_t mode : {kMessageThreadRender, kMessageThreadCaller}) {
    SCOPED_TRACE(mode);
    Fixture fixture(mode);
    fixture.startLivePlay();
    // Nobody pulls: the render thread waits for room in the ring while the engine goes.
    for (int wait = 0; wait < 2000 && fixture.engine->outputRing().queued() < 2; ++wait) {
      std::this_thread::sleep_for(1ms);
    }
    // With the pump gone, in 'caller' mode the destroying thread has to serve the message thread's
    // work itself.
    fixture.pump.reset();
    fixture.engine.reset();
    const std::vector<std::string> events = fixture.sink.events();
    // The size is unsigned, so subtracting 2 from a shorter list would wrap around; the ASSERT
    // ends the test before that.
    ASSERT_GE(events.size(), 2u);
    // The closing event comes before the state change, which shows that the play was stopped as
    // part of the destruction.
    EXPECT_EQ(events[events.size() - 2], "engineClosing");
    EXPECT_EQ(events.back(), "state 0");
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::engine
