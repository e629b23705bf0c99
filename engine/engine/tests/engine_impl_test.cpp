// The engine object as a whole: its rings' sizes, its stems members, the control thread's failure
// rule and the effects-failure notes of a play.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "engine/engine/engine.h"
#include "engine/engine/engine_impl.h"
#include "engine/engine/tests/recording_event_sink.h"

namespace tessaro::audio_engine::engine {
namespace {

using namespace std::chrono_literals;

// Drives the engine object directly, without loading a project, and checks what can be read back
// from it. Posted items and interrupt handlers run on another thread, so those tests poll an
// atomic, for at most 2000 waits of 1 ms, before they read the results. Ring sizes and effects
// notes are read straight after the call. Each test builds an engine of its own, so notes and
// counters start fresh.
TEST(EngineImplTest, RingsAreSizedFromTheOptions) {
  struct Case {
    std::uint64_t ringBlocks, minimumFill;
    std::uint64_t slots, maximum, first;
  };
  // The maximum is ringBlocks but at least 1, and the first fill is minimumFill held between 1 and
  // that maximum: with 8 blocks, a minimum of 20 gives 8 and one of 0 gives 1. Slots are one more
  // than the blocks, except that 0 and 1 blocks both get 6.
  const Case cases[] = {
      {8, 2, 9, 8, 2}, {0, 2, 6, 1, 1}, {1, 2, 6, 1, 1}, {8, 0, 9, 8, 1}, {8, 20, 9, 8, 8}, {12, 3, 13, 12, 3},
  };
  for (const Case& c : cases) {
    EngineOptions options;
    options.ringBlocks = c.ringBlocks;
    options.minimumFill = c.minimumFill;
    Engine::Impl engine(std::move(options));
    OutputRing& ring = engine.outputRing();
    EXPECT_EQ(ring.slotCount(), c.slots) << c.ringBlocks;
    EXPECT_EQ(ring.fillTarget().maximum, c.maximum) << c.ringBlocks;
    EXPECT_EQ(ring.fillTarget().minimum, c.first) << c.minimumFill;
    EXPECT_EQ(ring.fillTarget().current.load(), c.first) << c.minimumFill;
    EXPECT_EQ(ring.fillTarget().relaxThreshold, 646u);
    for (std::uint64_t slot = 0; slot < ring.slotCount(); ++slot) EXPECT_EQ(ring.slot(slot).meta.masterLatency, -1.0);
    EXPECT_EQ(engine.renderCommandSlots(), 16385u);
    EXPECT_EQ(engine.liveOpSlots(), 1025u);
  }
}

TEST(EngineImplTest, StemsNeedBothTheirOptionsAndACacheFolder) {
  EngineOptions options;
  options.stems = StemsOptions{"/nowhere/tso-stems", "/nowhere/models"};
  Engine engine(std::move(options));
  // Only the stems half of the pair is set above, and even complete StemsOptions must not switch
  // stems on alone.
  EXPECT_FALSE(engine.hasStems());
  // Without a controller the stems requests do nothing.
  engine.configureStems("auto", 10000);
  engine.cancelStems("a");
  engine.cancelStemsPrepare("p");
  engine.clearStems("a");
}

TEST(EngineImplTest, AFailedControlItemBecomesANoteAndTheLoopGoesOn) {
  testing::RecordingEventSink sink;
  EngineOptions options;
  options.events = &sink;
  Engine::Impl engine(std::move(options));
  engine.post([] { throw std::runtime_error("no project is loaded"); });
  // An empty function throws std::bad_function_call when it is called, so this item fails too and
  // leaves the second note.
  engine.post({});
  std::atomic<bool> later{false};
  engine.post([&] { later = true; });
  // Items run in the order posted, so once the last one has run both failures are noted.
  for (int wait = 0; wait < 2000 && !later.load(); ++wait) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(later.load());
  ASSERT_EQ(engine.playNotes().size(), 2u);
  EXPECT_EQ(engine.playNotes()[0], "no project is loaded");
  EXPECT_EQ(engine.playState(), kPlayFailed);
  EXPECT_EQ(sink.events(), (std::vector<std::string>{"state 4", "state 4"}));
}

TEST(EngineImplTest, OnlyTheFirstThreeEffectsFailuresOfAPlayAreNamed) {
  Engine::Impl engine(EngineOptions{});
  for (int failure = 1; failure <= 4; ++failure) engine.noteEffectsFailure("call " + std::to_string(failure));
  const std::string prefix = "an effects call failed: its lanes played that block dry: ";
  // The third note also announces the cut, and the fourth failure adds nothing.
  EXPECT_EQ(engine.playNotes(), (std::vector<std::string>{prefix + "call 1", prefix + "call 2",
                                                          prefix + "call 3 (further ones are not named)"}));
  // The count starts again, so the next failure is named without the suffix.
  engine.resetEffectsFailures();
  engine.noteEffectsFailure("again");
  EXPECT_EQ(engine.playNotes().back(), prefix + "again");
}

TEST(EngineImplTest, InterruptsNumberTheirRequestsAndWakeTheLivePlay) {
  Engine::Impl engine(EngineOptions{});
  const std::uint64_t changes = engine.liveChangeCount();
  std::atomic<std::uint64_t> seen{0};
  engine.interrupt([&](std::uint64_t op) { seen = op; });
  engine.interrupt([&](std::uint64_t op) { seen = op; });
  // The handlers get 1 and then 2, so a 2 here means the second has run.
  for (int wait = 0; wait < 2000 && seen.load() != 2; ++wait) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(seen.load(), 2u);
  EXPECT_EQ(engine.opSequence(), 2u);
  EXPECT_TRUE(engine.interrupted());
  EXPECT_EQ(engine.liveChangeCount(), changes + 2);
}

}  // namespace
}  // namespace tessaro::audio_engine::engine
