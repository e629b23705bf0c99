// Plug-ins of the test bundles in the real plug-in host program, driven through the C entry table as
// the engine drives them: a host that stalls, large plug-in states, lanes that come and go, and the
// lane latency that a master lane compensates.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "effects/capi/tests/hosted_engine_test.h"
#include "testing/vst3/hosted_gain_state.h"

namespace {

using namespace capi_test;
using Clock = std::chrono::steady_clock;

constexpr float kLevel = 0.1f;
constexpr float kGain = 0.5f;  // TsoGain's default

class HostedPlugins : public HostedEngineTest {
 protected:
  void setOffline(bool offline) { slot<TsoIeFullSetOfflineRenderFn>(TSO_IE_FULL_SET_OFFLINE_RENDER)(engine, offline); }

  // One block of a constant level through the lane; the level of its last sample over the input's.
  float gainOf(int lane) {
    std::vector<float> left(2048, kLevel), right(2048, kLevel);
    TsoIeFullPlayhead playhead{};
    slot<TsoIeFullProcessAudioFn>(TSO_IE_FULL_PROCESS_AUDIO)(engine, lane, left.data(), right.data(), &playhead, nullptr);
    return left.back() / kLevel;
  }
  static bool wet(float gain) { return std::abs(gain - kGain) < 1e-3f; }

  bool sawEvent(const char* type) {
    slot<TsoIeFullHandleEventsFn>(TSO_IE_FULL_HANDLE_EVENTS)();
    return std::any_of(events.begin(), events.end(),
                       [type](const std::string& event) { return event.find(type) != std::string::npos; });
  }

};

// Stops the host process for a while on a thread of its own.
class Stall {
 public:
  Stall(std::int32_t pid, std::chrono::milliseconds length) : pid(pid) {
    ::kill(pid, SIGSTOP);
    resume = std::thread([this, length] {
      std::this_thread::sleep_for(length);
      ::kill(this->pid, SIGCONT);
    });
  }
  ~Stall() { resume.join(); }

 private:
  std::int32_t pid;
  std::thread resume;
};

TEST_F(HostedPlugins, AStalledHostDelaysOfflineBlocksAndLeavesLiveBlocksLateButTheLanePlaysOn) {
  ASSERT_FALSE(load(0).empty());
  setOffline(true);
  ASSERT_TRUE(wet(gainOf(0)));
  const std::int32_t pid = status().pid;
  ASSERT_GT(pid, 0);

  // Offline, every block waits for the host: the stall only makes the first one take longer.
  {
    const Stall stall(pid, std::chrono::milliseconds(150));
    int wetBlocks = 0;
    for (int i = 0; i < 400; ++i) wetBlocks += wet(gainOf(0)) ? 1 : 0;
    EXPECT_EQ(wetBlocks, 400);
  }
  EXPECT_EQ(status().offlineDryBlocks, 0u);

  // Live, blocks that the stopped host cannot finish in time play dry and are counted as late; once
  // the host goes on, the lane plays its output again without a restart.
  setOffline(false);
  const auto playsWetWithin = [&](std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (wet(gainOf(0))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };
  ASSERT_TRUE(playsWetWithin(std::chrono::seconds(5)));
  const std::uint64_t lateBefore = status().liveLateBlocks;
  {
    const Stall stall(pid, std::chrono::milliseconds(150));
    for (int i = 0; i < 20; ++i) {
      gainOf(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  EXPECT_TRUE(playsWetWithin(std::chrono::seconds(2)));
  const TsoIeFullPluginHostStatus after = status();
  EXPECT_GT(after.liveLateBlocks, lateBefore);
  EXPECT_EQ(after.state, 1);
  EXPECT_EQ(after.pid, pid);
  EXPECT_EQ(after.crashes, 0) << after.lastRestartReason;
  EXPECT_FALSE(sawEvent("\"crashed\""));

  // And offline again, after the live stall.
  setOffline(true);
  int wetBlocks = 0;
  for (int i = 0; i < 50; ++i) wetBlocks += wet(gainOf(0)) ? 1 : 0;
  EXPECT_EQ(wetBlocks, 50);
}

TEST_F(HostedPlugins, AStateOfManyMegabytesTravelsWholeBothWays) {
  const std::string id = load(0);
  ASSERT_FALSE(id.empty());
  const juce::MemoryBlock state = tso_test_vst3::hostedGainState(0.25f, std::size_t(8) << 20);
  const auto setState = slot<TsoIeFullSetPluginStateFn>(TSO_IE_FULL_SET_PLUGIN_STATE);
  const auto getState = slot<TsoIeFullGetPluginStateFn>(TSO_IE_FULL_GET_PLUGIN_STATE);
  const juce::String text = state.toBase64Encoding();
  ASSERT_EQ(setState(engine, 0, id.c_str(), text.toRawUTF8()), 1);
  setOffline(true);
  EXPECT_NEAR(gainOf(0), 0.25f, 1e-6f);
  std::string read;
  ASSERT_EQ(getState(engine, 0, id.c_str(), keepText, &read), 1);
  juce::MemoryBlock back;
  ASSERT_TRUE(back.fromBase64Encoding(juce::String(read)));
  // The plug-in's chunk comes back with JUCE's own record of the plug-in behind it.
  const juce::MemoryBlock sent = tso_test_vst3::chunkOf(state);
  const juce::MemoryBlock kept = tso_test_vst3::chunkOf(back);
  ASSERT_GE(kept.getSize(), sent.getSize());
  EXPECT_EQ(std::memcmp(kept.getData(), sent.getData(), sent.getSize()), 0);
  // One character outside the alphabet anywhere refuses the whole text, and nothing changes.
  juce::String damaged = text.substring(0, text.length() / 2) + "!" + text.substring(text.length() / 2 + 1);
  EXPECT_EQ(setState(engine, 0, id.c_str(), damaged.toRawUTF8()), 0);
  EXPECT_NEAR(gainOf(0), 0.25f, 1e-6f);
  EXPECT_EQ(status().crashes, 0);
}

// The position of the largest sample of a block, -1 for a silent one.
int peakOf(const std::vector<float>& samples) {
  int at = -1;
  float largest = 1e-3f;
  for (std::size_t i = 0; i < samples.size(); ++i)
    if (std::abs(samples[i]) > largest) largest = std::abs(samples[at = int(i)]);
  return at;
}

TEST_F(HostedPlugins, AChangedMasterLaneRecomputesEveryLanesCompensation) {
  const std::string id = load(1);
  ASSERT_FALSE(id.empty());
  const TsoIeFullParameterChange latency{"latency", nullptr, id.c_str(), 1.0f};  // 4096 samples
  slot<TsoIeFullSetParametersFn>(TSO_IE_FULL_SET_PARAMETERS)(engine, 1, &latency, 1);
  setOffline(true);
  const auto initialize = slot<TsoIeFullInitializeProcessAudioFn>(TSO_IE_FULL_INITIALIZE_PROCESS_AUDIO);
  int mixer = 0, master = 0;
  // The plug-in reports its latency after a block.
  for (int i = 0; i < 50 && mixer != 4096; ++i) {
    for (int lane = 0; lane < 3; ++lane) gainOf(lane);
    initialize(engine, 0, &mixer, &master);
  }
  ASSERT_EQ(mixer, 4096);

  // The impulse's position in each block of lanes 0 and 2 after the master moved to lane 2: the
  // master is not delayed, lane 0 is, by the whole latency.
  initialize(engine, 2, &mixer, &master);
  EXPECT_EQ(mixer, 4096);
  EXPECT_EQ(master, 0);
  std::vector<int> peaks[3];
  for (int block = 0; block < 3; ++block) {
    for (int lane : {0, 2}) {
      std::vector<float> left(2048, 0.0f), right(2048, 0.0f);
      if (block == 0) left[100] = right[100] = 0.5f;
      TsoIeFullPlayhead playhead{};
      slot<TsoIeFullProcessAudioFn>(TSO_IE_FULL_PROCESS_AUDIO)(engine, lane, left.data(), right.data(), &playhead,
                                                               nullptr);
      peaks[lane].push_back(peakOf(left));
    }
  }
  EXPECT_EQ(peaks[2], (std::vector<int>{100, -1, -1}));
  EXPECT_EQ(peaks[0], (std::vector<int>{-1, -1, 100}));
  // And back to lane 0 as the master.
  initialize(engine, 0, &mixer, &master);
  EXPECT_EQ(mixer, 4096);
  EXPECT_EQ(master, 0);
}

TEST_F(HostedPlugins, ALaneWhosePluginsAreRemovedGivesItsHostSlotBack) {
  // The region has 64 lane slots: more lanes than that can take turns.
  const auto remove = slot<TsoIeFullRemovePluginFn>(TSO_IE_FULL_REMOVE_PLUGIN);
  setOffline(true);
  for (int lane = 0; lane < 70; ++lane) {
    const std::string id = load(lane);
    ASSERT_FALSE(id.empty()) << lane;
    ASSERT_TRUE(wet(gainOf(lane))) << lane;
    ASSERT_EQ(remove(engine, lane, id.c_str()), 1) << lane;
    EXPECT_EQ(gainOf(lane), 1.0f) << lane;
  }
  // A lane that gave its slot back takes one again for its next plug-in.
  const std::string again = load(3);
  ASSERT_FALSE(again.empty());
  EXPECT_TRUE(wet(gainOf(3)));
}

// Pumps the message thread until the condition holds, for at most the time given.
bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() >= end) return false;
    slot<TsoIeFullHandleEventsFn>(TSO_IE_FULL_HANDLE_EVENTS)();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST_F(HostedPlugins, BlocksDryWhileTheHostIsAwayAreCountedButABypassedLanesAreNot) {
  ASSERT_FALSE(load(0).empty());
  ASSERT_TRUE(pumpUntil([&] { return wet(gainOf(0)); }));
  // Killed: live blocks while the host is away are dry through the host's part, and counted.
  std::int32_t killed = status().pid;
  ::kill(killed, SIGKILL);
  ASSERT_TRUE(pumpUntil([&] {
    gainOf(0);
    return status().liveHelperDryBlocks > 0;
  }));
  ASSERT_TRUE(pumpUntil([&] { return sawEvent("\"recovered\""); }));
  // Two more kills within the crash window bypass the plug-ins of other makers.
  for (int kill = 2; kill <= 3; ++kill) {
    ASSERT_TRUE(pumpUntil([&] {
      const TsoIeFullPluginHostStatus now = status();
      return now.pid != 0 && now.pid != killed && now.state == 1;
    })) << kill;
    killed = status().pid;
    ::kill(killed, SIGKILL);
  }
  ASSERT_TRUE(pumpUntil([&] { return status().state == 3 && sawEvent("\"bypassed\""); }));
  // Bypassed: dry on purpose, live and offline, and no block counts as the host's failure.
  const TsoIeFullPluginHostStatus before = status();
  for (const bool offline : {false, true}) {
    setOffline(offline);
    for (int i = 0; i < 30; ++i) EXPECT_NEAR(gainOf(0), 1.0f, 1e-4f) << i;
  }
  const TsoIeFullPluginHostStatus after = status();
  EXPECT_EQ(after.offlineDryBlocks, before.offlineDryBlocks);
  EXPECT_EQ(after.liveLateBlocks, before.liveLateBlocks);
  EXPECT_EQ(after.liveHelperDryBlocks, before.liveHelperDryBlocks);
  EXPECT_EQ(after.liveNoFreeCellBlocks, before.liveNoFreeCellBlocks);
}

}  // namespace
