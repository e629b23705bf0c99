// Outside holds of a lane (the C table's enterLane and exitLane) against engine resets: the lane a
// caller is inside stays alive until it leaves, and entries racing a reset never touch a lane the
// reset destroyed. Run under AddressSanitizer, a lane freed too early fails the test.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "effects/capi/tso_ie_full_engine.h"

namespace {

using namespace std::chrono_literals;

struct EngineHandle {
  EngineHandle() : engine(tessaro::capi::createEngine()) {}
  ~EngineHandle() { tessaro::capi::destroyEngine(engine); }
  TsoIeFullEngine* engine;
};

TEST(FullCAbiLaneHolds, AHeldLaneOutlivesAResetUntilItsCallerLeaves) {
  EngineHandle handle;
  FxrackEngine& engine = handle.engine->engine;
  ASSERT_EQ(tessaro::capi::enterLane(handle.engine, 0), 1);
  const std::weak_ptr<Fxrack> held = engine.getOrCreateFxrackInstance(0);

  engine.reset(20ms);  // lane 0 stays busy: it is removed, and kept for its caller
  EXPECT_EQ(engine.getLaneCount(), 0u);
  ASSERT_FALSE(held.expired());
  EXPECT_EQ(held.lock()->getLaneGate().getExternalHolds(), 1);

  // The lane made afresh is not the held one, and its gate is not entered.
  const std::shared_ptr<Fxrack> fresh = engine.getOrCreateFxrackInstance(0);
  EXPECT_NE(fresh, held.lock());
  EXPECT_EQ(fresh->getLaneGate().getExternalHolds(), 0);

  // The exit leaves the gate that was entered; the old lane goes with it.
  tessaro::capi::exitLane(handle.engine, 0);
  EXPECT_TRUE(held.expired());
  EXPECT_EQ(fresh->getLaneGate().getExternalHolds(), 0);
  EXPECT_EQ(fresh->getLaneGate().getActive(), 0);
  tessaro::capi::exitLane(handle.engine, 0);  // unmatched: nothing
  EXPECT_EQ(fresh->getLaneGate().getActive(), 0);

  // Holds nest, and each exit leaves the newest.
  ASSERT_EQ(tessaro::capi::enterLane(handle.engine, 0), 1);
  ASSERT_EQ(tessaro::capi::enterLane(handle.engine, 0), 1);
  EXPECT_EQ(fresh->getLaneGate().getExternalHolds(), 2);
  tessaro::capi::exitLane(handle.engine, 0);
  tessaro::capi::exitLane(handle.engine, 0);
  EXPECT_EQ(fresh->getLaneGate().getExternalHolds(), 0);
  EXPECT_EQ(fresh->getLaneGate().getActive(), 0);
}

TEST(FullCAbiLaneHolds, ResetsWhileAnotherThreadEntersAndLeavesLaneZero) {
  EngineHandle handle;
  std::atomic<bool> stop{false};
  std::atomic<int> entered{0};
  std::atomic<int> refused{0};  // entries that met a reset's drain
  const auto enterAndLeave = [&] {
    while (!stop.load()) {
      if (tessaro::capi::enterLane(handle.engine, 0) == 1) {
        ++entered;
        tessaro::capi::exitLane(handle.engine, 0);
      } else {
        ++refused;
      }
      tessaro::capi::getLaneRefusedEntries(handle.engine, 0);
    }
  };
  std::thread callers[] = {std::thread(enterAndLeave), std::thread(enterAndLeave)};
  const auto until = std::chrono::steady_clock::now() + 3s;
  int resets = 0;
  while (std::chrono::steady_clock::now() < until || entered.load() < 100) {
    handle.engine->engine.reset(200ms);
    ++resets;
  }
  stop = true;
  for (std::thread& caller : callers) caller.join();
  EXPECT_GT(resets, 10);
  EXPECT_GT(entered.load(), 0);
  // Every entry was left: the last lane 0 has no hold and nothing inside.
  const std::shared_ptr<LaneGate> gate = handle.engine->engine.findLaneGate(0);
  if (gate != nullptr) {
    EXPECT_EQ(gate->getExternalHolds(), 0);
    EXPECT_EQ(gate->getActive(), 0);
  }
  EXPECT_TRUE(handle.engine->laneHolds.empty());
}

}  // namespace
