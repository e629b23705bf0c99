// A reset of the effects host while the render thread is inside a lane that holds a plug-in, over
// the real library and plug-in host: the reset waits until the lane is left and refuses entries
// meanwhile, so that the lane with its plug-in goes on the reset's thread and the render thread's
// exit frees nothing, as the real-time checker counts it there.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "engine/effects/fxrack_host.h"
#include "engine/effects/tests/effects_library_fixture.h"
#include "testing/realtime/realtime_checker.h"

namespace tessaro::audio_engine::effects {
namespace {

using namespace std::chrono_literals;
using tso::testing::RealtimeChecker;
using tso::testing::RealtimeUsage;

TEST(FxrackHostLaneHoldTest, AResetWaitsForTheRenderThreadToLeaveItsLaneAndRemovesThePluginItself) {
  std::string error;
  std::unique_ptr<FxrackHost> host = FxrackHost::create(testing::realLibrary(), &error, {});
  ASSERT_NE(host, nullptr) << error;
  ::setenv("TSO_PLUGIN_HOST_PATH", testing::pluginHostProgram().c_str(), 1);
  ASSERT_EQ(host->startPluginHost(), "");
  ::unsetenv("TSO_PLUGIN_HOST_PATH");
  PluginDescription gain;
  gain.name = "TsoGain";
  gain.formatName = "VST3";
  gain.xml = testing::bundleXml("TsoGain");
  const std::string result = host->loadPlugin(3, gain, "gain");
  const auto parsed = nlohmann::json::parse(result, nullptr, false);
  ASSERT_TRUE(parsed.is_object() && parsed.contains("pluginId")) << result;
  host->setPluginLoaded(3, "gain", parsed["pluginId"].get<std::string>());

  // The render thread's part: inside lane 3 until the reset waits for it, or has returned (as a
  // reset that does not wait would, after its own wait for the lane runs out).
  std::atomic<bool> inside{false};
  std::atomic<bool> resetReturned{false};
  bool entered = false;
  bool enteredDuringReset = true;
  RealtimeUsage exitUsage;
  std::thread render([&] {
    entered = host->enterLane(3);
    inside.store(true);
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!host->resetWaitsForLanes() && !resetReturned.load() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(1ms);
    }
    enteredDuringReset = host->enterLane(4);
    if (enteredDuringReset) host->exitLane(4);
    RealtimeChecker checker;
    host->exitLane(3);
    exitUsage = checker.stop();
  });
  while (!inside.load()) std::this_thread::sleep_for(1ms);
  host->reset();
  resetReturned.store(true);
  render.join();
  EXPECT_TRUE(entered);
  EXPECT_FALSE(enteredDuringReset) << "a reset under way refuses entries";
  EXPECT_EQ(exitUsage.releases, 0u) << exitUsage;
  EXPECT_FALSE(host->resetWaitsForLanes());
  EXPECT_FALSE(host->hasPlugin(3, "gain"));
  // The next entry finds the lane made afresh, and its exit is not the lane's last owner either.
  ASSERT_TRUE(host->enterLane(3));
  RealtimeChecker again;
  host->exitLane(3);
  EXPECT_EQ(again.stop().releases, 0u);
}

// A library without an exit entry: the hold its entry counted still goes with the exit, so a reset
// after a plug-in operation returns instead of waiting for a lane nobody is in.
TEST(FxrackHostLaneHoldTest, ALibraryWithoutAnExitEntryHoldsNoResetBack) {
  const std::string shim = testing::shimPath("libtso_fxrack_shim.so");
  ASSERT_TRUE(testing::configureShim(shim, 1, sizeof(TsoIeFullAbi), {TSO_IE_FULL_EXIT_LANE}));
  std::string error;
  std::unique_ptr<FxrackHost> host = FxrackHost::create(shim, &error, {});
  ASSERT_NE(host, nullptr) << error;
  ASSERT_TRUE(host->enterLane(3));
  host->exitLane(3);
  std::atomic<bool> returned{false};
  std::thread reset([&] {
    host->reset();
    returned.store(true);
  });
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!returned.load() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  if (!returned.load()) {
    ADD_FAILURE() << "the reset still waits for a lane that was left";
    std::_Exit(1);  // the waiting thread cannot be joined
  }
  reset.join();
  EXPECT_FALSE(host->resetWaitsForLanes());
}

}  // namespace
}  // namespace tessaro::audio_engine::effects
