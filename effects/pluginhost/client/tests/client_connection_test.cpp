// Lanes whose plug-ins run in the real plug-in host program: loads, blocks, parameters, states and
// queries through a lane connection, then the host killed or crashed by its plug-in mid-stream, the
// lane playing dry while the host is away and restored with its plug-in and state, and the bypass
// after repeated crashes.
#include <signal.h>

#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "effects/lanes/tests/plugin_test_support.h"
#include "effects/playback/tests/log_capture.h"
#include "effects/pluginhost/client/client_connection.h"
#include "effects/pluginhost/client/tests/host_program.h"
#include "testing/vst3/hosted_gain_state.h"

namespace {

using tessaro::PluginHost;
using tessaro::PluginHostEvent;

struct EventLog {
  std::mutex mutex;
  std::vector<PluginHostEvent> events;
  std::vector<PluginHostEvent> copy() {
    std::lock_guard<std::mutex> lock(mutex);
    return events;
  }
  juce::String types() {
    juce::StringArray names;
    for (const PluginHostEvent& e : copy()) names.add(tessaro::pluginHostEventTypeName(e.type));
    return names.joinIntoString(",");
  }
};

class ClientConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PluginHost::Config config;
    config.hostPath = hostProgram().getFullPathName();
    config.pingIntervalMs = 50;
    config.idleExitMs = 0;
    config.laneWatchdogMs = 500;
    config.maxLanes = 4;
    host = std::make_shared<PluginHost>(config);
    host->setEventCallback([this](const PluginHostEvent& e) {
      std::lock_guard<std::mutex> lock(events.mutex);
      events.events.push_back(e);
    });
    juce::String error;
    ASSERT_TRUE(host->start(error)) << error;
    lane = std::make_unique<ClientConnection>(host, "1");
    lane->setOfflineStallTimeout(1000);
  }
  void TearDown() override {
    lane.reset();
    host.reset();
  }

  // Loaded and switched on, as the engine does it.
  LoadPluginResult load(const juce::String& bundle) {
    LoadPluginResult result = lane->loadPlugin(describeTestVst3(bundle), juce::Uuid());
    EXPECT_EQ(result.errorMessage, "");
    if (result.pluginId) {
      EXPECT_TRUE(lane->enablePluginProcessing(*result.pluginId, true).succeeded());
    }
    return result;
  }

  // One block of constant input through the lane; the last sample of its output.
  float block(float input = 1.0f) {
    juce::AudioBuffer<float> buffer = constantBlock(input);
    delay.push(AudioPlayhead());
    lane->process(buffer, delay);
    return buffer.getSample(0, 2047);
  }
  // Live blocks until one plays the host's output at this level: a live lane plays dry the blocks
  // that a loaded host did not finish in time.
  bool playsLive(float level) {
    return waitUntil([&] { return std::abs(block() - level) <= 1e-6f; });
  }
  // Offline: the block comes back from the host before process returns.
  float offlineBlock(float input = 1.0f) {
    lane->setOfflineRender(true);
    const float out = block(input);
    lane->setOfflineRender(false);
    return out;
  }

  std::shared_ptr<PluginHost> host;
  std::unique_ptr<ClientConnection> lane;
  AudioPlayheadDelay delay;
  EventLog events;
};

TEST_F(ClientConnectionTest, APluginInTheHostProcessesBlocksAndAnswersForItsParametersAndState) {
  EXPECT_EQ(lane->getLaneState(), ClientConnection::Ready);
  EXPECT_EQ(lane->getLatency(), 0);
  EXPECT_EQ(block(0.5f), 0.5f);  // no plug-in: untouched
  const LoadPluginResult loaded = load("TsoGain");
  ASSERT_TRUE(loaded.pluginId.has_value());
  const juce::Uuid id = *loaded.pluginId;
  EXPECT_EQ(loaded.description.name, "TsoGain");
  ASSERT_TRUE(loaded.parameterLayout.has_value());
  EXPECT_NE(loaded.parameterLayout->findParameterByName("gain"), nullptr);
  EXPECT_TRUE(lane->isAttached());
  EXPECT_EQ(lane->slotIndex(), 0);

  EXPECT_FLOAT_EQ(offlineBlock(), 0.5f);  // the default gain
  lane->setParameter(id, "gain", 0.25f);
  EXPECT_FLOAT_EQ(offlineBlock(), 0.25f);
  EXPECT_FLOAT_EQ(lane->getParameterValue(id, "gain"), 0.25f);
  EXPECT_TRUE(lane->getParameterValueAsText(id, "gain").isNotEmpty());
  // A live lane plays the host's output one block later.
  for (int i = 0; i < 4; ++i) block();
  EXPECT_FLOAT_EQ(block(), 0.25f);
  EXPECT_EQ(lane->getLatency(), 2048);

  // A state read at one gain brings that gain back.
  const GetPluginStateResult state = lane->getPluginState(id);
  EXPECT_EQ(state.errorMessage, "");
  EXPECT_GT(state.state.getSize(), 0u);
  lane->setParameter(id, "gain", 0.75f);
  EXPECT_FLOAT_EQ(offlineBlock(), 0.75f);
  EXPECT_TRUE(lane->setPluginState(id, state.state).succeeded());
  EXPECT_FLOAT_EQ(offlineBlock(), 0.25f);
  EXPECT_FLOAT_EQ(lane->getParameterValue(id, "gain"), 0.25f);
  EXPECT_FALSE(lane->setPluginState(juce::Uuid(), state.state).succeeded());

  EXPECT_EQ(lane->getProcessingPerformancePerPlugin().count(id), 1u);
  EXPECT_TRUE(lane->enablePluginProcessing(id, false).succeeded());
  EXPECT_FLOAT_EQ(offlineBlock(), 1.0f);  // switched off: the input passes
  EXPECT_TRUE(lane->enablePluginProcessing(id, true).succeeded());
  EXPECT_FLOAT_EQ(offlineBlock(), 0.25f);
  // Before a planned restart every state is read and kept.
  EXPECT_TRUE(lane->captureStates());
  ASSERT_EQ(lane->snapshotRecords().size(), 1u);
  EXPECT_TRUE(lane->snapshotRecords()[0].hasState);
  const tessaro::PluginHost::LaneActivity activity = lane->activity();
  EXPECT_TRUE(activity.hasPlugins);
  EXPECT_FALSE(activity.busy);

  EXPECT_TRUE(lane->removePlugin(id).succeeded());
  EXPECT_FALSE(lane->removePlugin(id).succeeded());
  EXPECT_EQ(block(0.5f), 0.5f);
  EXPECT_FALSE(lane->activity().hasPlugins);
}

TEST_F(ClientConnectionTest, ThePluginsLatencyIsAddedToTheLanes) {
  const juce::Uuid id = *load("TsoGain").pluginId;
  for (int i = 0; i < 3; ++i) block();
  EXPECT_EQ(lane->getLatency(), 2048);  // a live lane's block
  // 1024 of its 0 to 4096 samples; the plug-in reports it through the host's message thread.
  lane->setParameter(id, "latency", 0.25f);
  EXPECT_TRUE(waitUntil(
      [&] {
        block();
        return lane->getLatency() == 2048 + 1024;
      },
      5000));
}

TEST_F(ClientConnectionTest, AnAsynchronousLoadAnswersOnTheMessageThread) {
  std::optional<LoadPluginResult> answered;
  bool onMessageThread = false;
  const std::optional<LoadPluginResult> direct =
      lane->loadPluginAsync(describeTestVst3("TsoGain"), juce::Uuid(), [&](LoadPluginResult result) {
        onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
        answered = std::move(result);
      });
  EXPECT_FALSE(direct.has_value());
  ASSERT_TRUE(waitUntil([&] { return answered.has_value(); }));
  EXPECT_TRUE(onMessageThread);
  EXPECT_EQ(answered->errorMessage, "");
  ASSERT_TRUE(answered->pluginId.has_value());
  EXPECT_TRUE(lane->hasRecord(*answered->pluginId));
  EXPECT_TRUE(lane->enablePluginProcessing(*answered->pluginId, true).succeeded());
  EXPECT_FLOAT_EQ(offlineBlock(), 0.5f);
}

TEST_F(ClientConnectionTest, AKilledHostLeavesTheLaneDryAndTheRestartBringsThePluginBackWithItsState) {
  const juce::Uuid id = *load("TsoGain").pluginId;
  lane->setParameter(id, "gain", 0.25f);
  EXPECT_EQ(lane->getPluginState(id).errorMessage, "");  // kept for the restore
  EXPECT_TRUE(playsLive(0.25f));
  const std::int32_t firstPid = host->getPid();
  ASSERT_EQ(::kill(firstPid, SIGKILL), 0);
  ASSERT_TRUE(waitUntil([&] { return host->getPid() != firstPid && lane->getLaneState() == ClientConnection::Ready; }));
  // "recovered" follows once every lane is restored.
  ASSERT_TRUE(waitUntil([&] { return events.copy().size() >= 3; }));
  EXPECT_EQ(events.types(), "crashed,reloading,recovered");
  EXPECT_TRUE(events.copy()[0].reason.startsWith("The plugin host was killed by signal 9")) << events.copy()[0].reason;
  EXPECT_EQ(host->getEpoch(), 2);
  // Restored with its state.
  EXPECT_FLOAT_EQ(offlineBlock(), 0.25f);
  EXPECT_FLOAT_EQ(lane->getParameterValue(id, "gain"), 0.25f);
}

// The supervisor starts the host program through a shell that, once the flag file exists, waits a
// second and then until the flag is gone, so that a lane can be watched while its host is away for
// as long as the test needs, however loaded the machine.
class SlowRestartTest : public ClientConnectionTest {
 protected:
  void SetUp() override {
    flag = juce::File::createTempFile(".slow-restart");
    PluginHost::Config config;
    config.hostPath = "/bin/sh";
    const juce::String holdWhileFlagged =
        "f='" + flag.getFullPathName() + "'; [ -e \"$f\" ] && { sleep 1; while [ -e \"$f\" ]; do sleep 0.02; done; }; ";
    config.hostArguments = {"-c", holdWhileFlagged + "exec '" + hostProgram().getFullPathName() + "' \"$@\"", "host"};
    config.pingIntervalMs = 50;
    config.idleExitMs = 0;
    config.maxLanes = 4;
    host = std::make_shared<PluginHost>(config);
    host->setEventCallback([this](const PluginHostEvent& e) {
      std::lock_guard<std::mutex> lock(events.mutex);
      events.events.push_back(e);
    });
    juce::String error;
    ASSERT_TRUE(host->start(error)) << error;
    lane = std::make_unique<ClientConnection>(host, "1");
  }
  void TearDown() override {
    ClientConnectionTest::TearDown();
    flag.deleteFile();
  }
  juce::File flag;
};

TEST_F(SlowRestartTest, WhileTheHostIsAwayTheLanePlaysDryAnswersFromItsRecordsAndQueuesLoads) {
  const juce::Uuid id = *load("TsoGain").pluginId;
  lane->setParameter(id, "gain", 0.25f);
  EXPECT_TRUE(playsLive(0.25f));
  flag.replaceWithText("slow");
  ASSERT_EQ(::kill(host->getPid(), SIGKILL), 0);
  ASSERT_TRUE(waitUntil([&] { return lane->getLaneState() == ClientConnection::WaitingForHost; }, 5000));
  for (int i = 0; i < 3; ++i) block();
  EXPECT_FLOAT_EQ(block(), 1.0f);  // dry after the crossfade
  EXPECT_FLOAT_EQ(lane->getParameterValue(id, "gain"), 0.25f);  // the cached value
  EXPECT_EQ(lane->getPluginGuiVisibility(id).visibility, PluginVisibility::HiddenByHideAll);
  EXPECT_EQ(lane->togglePluginGuiVisibility(id).visibility, PluginVisibility::Visible);
  EXPECT_EQ(lane->togglePluginGuiVisibility(id).visibility, PluginVisibility::HiddenByHideAll);
  EXPECT_FALSE(lane->waitForLane(0, true));
  std::optional<LoadPluginResult> queued;
  EXPECT_FALSE(lane->loadPluginAsync(describeTestVst3("TsoSpare"), juce::Uuid(), [&](LoadPluginResult r) {
    queued = std::move(r);
  }).has_value());
  EXPECT_TRUE(lane->activity().busy);
  flag.deleteFile();  // the new host may come now
  // Back: the plug-in is loaded again with its cached value, then the queued load goes out.
  ASSERT_TRUE(waitUntil([&] { return queued.has_value(); }));
  EXPECT_EQ(queued->errorMessage, "");
  EXPECT_EQ(lane->getLaneState(), ClientConnection::Ready);
  ASSERT_TRUE(waitUntil([&] { return events.copy().size() >= 3; }));
  EXPECT_EQ(events.types(), "crashed,reloading,recovered");
  EXPECT_GE(events.copy()[2].durationMs, 1000.0);
  ASSERT_TRUE(queued->pluginId.has_value());
  EXPECT_TRUE(lane->enablePluginProcessing(*queued->pluginId, true).succeeded());
  EXPECT_FLOAT_EQ(offlineBlock(), 0.25f * 0.5f);
}

TEST_F(ClientConnectionTest, APluginThatNoLongerLoadsIsReportedAndTheRestOfTheLaneComesBack) {
  // A copy of TsoSpare that is gone by the time the host restarts.
  const juce::File folder = juce::File::createTempFile("-vst3");
  ASSERT_TRUE(folder.createDirectory());
  const juce::File copy = folder.getChildFile("TsoSpare.vst3");
  ASSERT_TRUE(testVst3("TsoSpare").copyDirectoryTo(copy));
  juce::VST3PluginFormat format;
  juce::OwnedArray<juce::PluginDescription> found;
  format.findAllTypesForFile(found, copy.getFullPathName());
  ASSERT_EQ(found.size(), 1);
  const LoadPluginResult spare = lane->loadPlugin(*found[0], juce::Uuid());
  ASSERT_TRUE(spare.succeeded()) << spare.errorMessage;
  const juce::Uuid gain = *load("TsoGain").pluginId;
  lane->setParameter(gain, "gain", 0.25f);
  EXPECT_FLOAT_EQ(offlineBlock(), 0.25f);
  folder.deleteRecursively();

  ASSERT_EQ(::kill(host->getPid(), SIGKILL), 0);
  ASSERT_TRUE(waitUntil([&] { return events.copy().size() >= 4; }));
  EXPECT_EQ(events.types(), "crashed,reloading,bypassed,recovered");
  const PluginHostEvent lost = events.copy()[2];
  EXPECT_EQ(lost.pluginName, "TsoSpare");
  EXPECT_EQ(lost.laneIndex, "1");
  EXPECT_EQ(lost.pluginId, spare.pluginId->toDashedString());
  EXPECT_TRUE(lost.reason.startsWith("It did not load in the restarted plugin host: ")) << lost.reason;
  EXPECT_FALSE(lost.allPlugins);
  // The other plug-in plays again; the lost one keeps its record for the next restart.
  EXPECT_FLOAT_EQ(offlineBlock(), 0.25f);
  EXPECT_TRUE(lane->hasRecord(*spare.pluginId));
  const std::vector<ClientConnection::PluginRecord> records = lane->snapshotRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(records[0].notRestored);
  EXPECT_FALSE(records[1].notRestored);
}

// Every host of these tests, the first one too, dies of its plug-in's signal: under AddressSanitizer the
// first host would otherwise catch it, report it and exit with an error code instead.
class CrashingHostConnectionTest : public ClientConnectionTest {
 protected:
  void SetUp() override {
    letChildrenDieOfTheirSignals();
    ClientConnectionTest::SetUp();
  }
};

TEST_F(CrashingHostConnectionTest, APluginThatCrashesEveryHostIsNamedAndEndsBypassed) {
  LogCapture log;
  const juce::Uuid id = *load("TsoCrash").pluginId;
  block();
  lane->setParameter(id, "crash", 1.0f);
  // The cached value goes to every new host again, so each one crashes.
  // The state changes first, the event follows.
  ASSERT_TRUE(waitUntil(
      [&] {
        block();
        const std::vector<PluginHostEvent> raised = events.copy();
        return !raised.empty() && raised.back().type == PluginHostEvent::Bypassed;
      },
      30000));
  const std::vector<PluginHostEvent> seen = events.copy();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(tessaro::pluginHostEventTypeName(seen.back().type), "bypassed");
  EXPECT_TRUE(seen.back().reason.startsWith("3 plugin host crashes within 60 s")) << seen.back().reason;
  EXPECT_TRUE(seen.back().allPlugins);
  // A sanitizer's report of the crash can outlast the lane watchdog, which then names the stall.
  const bool sanitized = std::getenv("TSO_SANITIZE") != nullptr;
  EXPECT_TRUE(seen[0].reason.startsWith("The plugin host was killed by signal 11") ||
              (sanitized && seen[0].reason.startsWith("A plugin host lane made no progress for ")))
      << seen[0].reason;
  EXPECT_TRUE(seen[0].reason.endsWith(" while TsoCrash was processing")) << seen[0].reason;
  EXPECT_EQ(seen[0].pluginName, "TsoCrash");
  EXPECT_EQ(lane->getLaneState(), ClientConnection::Bypassed);
  EXPECT_FLOAT_EQ(block(), 1.0f);
  EXPECT_EQ(lane->loadPlugin(describeTestVst3("TsoGain"), juce::Uuid()).errorMessage,
            "Third-party plugins are bypassed: the plugin host crashed repeatedly");
  EXPECT_EQ(lane->loadPluginAsync(describeTestVst3("TsoGain"), juce::Uuid(), {})->errorMessage,
            "Third-party plugins are bypassed: the plugin host crashed repeatedly");
}

TEST_F(ClientConnectionTest, AHangingPluginStallsItsLaneAndTheWatchdogNamesIt) {
  const juce::Uuid id = *load("TsoHang").pluginId;
  block();
  lane->setParameter(id, "hang", 1.0f);
  ASSERT_TRUE(waitUntil(
      [&] {
        block();
        return !events.copy().empty();
      },
      10000));
  const PluginHostEvent crashed = events.copy()[0];
  EXPECT_TRUE(crashed.reason.startsWith("A plugin host lane made no progress for ")) << crashed.reason;
  EXPECT_TRUE(crashed.reason.endsWith(" while TsoHang was processing")) << crashed.reason;
}

TEST(ClientConnectionRecycle, AHostLeftLargeByARemovedPluginIsRestartedWithTheRemainingOnes) {
  LogCapture log;
  PluginHost::Config config;
  config.hostPath = hostProgram().getFullPathName();
  config.idleExitMs = 0;
  config.maxLanes = 1;
  config.recycleSettleMs = 0;       // counts as 500
  config.recycleSlackBytes = 1024;  // any memory the removed plug-in leaves behind
  auto host = std::make_shared<PluginHost>(config);
  std::vector<PluginHostEvent> raised;
  host->setEventCallback([&](const PluginHostEvent& e) { raised.push_back(e); });
  juce::String error;
  ASSERT_TRUE(host->start(error)) << error;
  ClientConnection lane(host, "1");
  const LoadPluginResult kept = lane.loadPlugin(describeTestVst3("TsoGain"), juce::Uuid());
  ASSERT_TRUE(kept.succeeded()) << kept.errorMessage;
  const LoadPluginResult removed = lane.loadPlugin(describeTestVst3("TsoSpare"), juce::Uuid());
  ASSERT_TRUE(removed.succeeded()) << removed.errorMessage;
  juce::MessageManager::getInstance()->runDispatchLoopUntil(200);  // the growth is sampled
  const std::int32_t firstPid = host->getPid();
  ASSERT_TRUE(lane.removePlugin(*removed.pluginId).succeeded());
  ASSERT_TRUE(waitUntil([&] { return host->getLastRestart().kind == PluginHost::RecycleRestart; }, 10000));
  EXPECT_EQ(host->getLastRestart().reason, "a removed plugin left the plugin host large");
  ASSERT_TRUE(waitUntil([&] { return log.count("Plugin host recycled: ") == 1; }, 10000));
  EXPECT_NE(host->getPid(), firstPid);
  EXPECT_EQ(host->getEpoch(), 2);
  EXPECT_TRUE(raised.empty());  // a recycle raises no event
  EXPECT_EQ(log.count("Plugin host restarting: a removed plugin left the plugin host large"), 1);
  // The remaining plug-in is back, with the state read before the restart.
  const std::vector<ClientConnection::PluginRecord> records = lane.snapshotRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].pluginId, *kept.pluginId);
  EXPECT_TRUE(records[0].hasState);
  EXPECT_FALSE(records[0].notRestored);
  EXPECT_EQ(lane.getLaneState(), ClientConnection::Ready);
}

// A state large enough to hold the host's message thread, and so its pongs, for longer than the
// supervisor waits for an answer while nothing is pending: the reply itself is the host's answer.
TEST(ClientConnectionStates, ALargeStateHoldsTheHostButIsNoSilenceOfIt) {
  PluginHost::Config config;
  config.hostPath = hostProgram().getFullPathName();
  config.idleExitMs = 0;
  config.maxLanes = 1;
  config.pingIntervalMs = 20;
  config.idleAnswerTimeoutMs = 300;
  auto host = std::make_shared<PluginHost>(config);
  juce::String error;
  ASSERT_TRUE(host->start(error)) << error;
  ClientConnection lane(host, "1");
  const LoadPluginResult loaded = lane.loadPlugin(describeTestVst3("TsoGain"), juce::Uuid());
  ASSERT_TRUE(loaded.succeeded()) << loaded.errorMessage;
  const juce::MemoryBlock state = tso_test_vst3::hostedGainState(0.25f, std::size_t(12) << 20);
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(lane.setPluginState(*loaded.pluginId, state).succeeded());
    // The supervisor's rounds after the reply see a host that answered.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(200);
    EXPECT_EQ(host->getCrashCount(), 0) << host->getLastRestart().reason;
  }
  const GetPluginStateResult read = lane.getPluginState(*loaded.pluginId);
  ASSERT_TRUE(read.succeeded()) << read.errorMessage;
  EXPECT_GE(tso_test_vst3::chunkOf(read.state).getSize(), tso_test_vst3::chunkOf(state).getSize());
  juce::MessageManager::getInstance()->runDispatchLoopUntil(200);
  EXPECT_EQ(host->getCrashCount(), 0) << host->getLastRestart().reason;
}

TEST(ClientConnectionWithoutHost, ALaneMadeWhileNoHostRunsWaitsAndAnswersFromNothing) {
  PluginHost::Config config;
  config.hostPath = hostProgram().getFullPathName();
  auto host = std::make_shared<PluginHost>(config);  // never started
  ClientConnection lane(host, "4");
  EXPECT_EQ(lane.getLaneState(), ClientConnection::WaitingForHost);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(lane.waitForLane(100, false));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(50));
  EXPECT_FALSE(lane.waitForLane(100, true));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));
  EXPECT_EQ(lane.removePlugin(juce::Uuid()).errorMessage.isNotEmpty(), true);
  EXPECT_EQ(lane.getPluginState(juce::Uuid()).errorMessage, "Could not reach out of process plugin host");
  EXPECT_EQ(lane.getParameterValue(juce::Uuid(), "gain"), 0.0f);
  EXPECT_TRUE(lane.getProcessingPerformancePerPlugin().empty());
  lane.bypass();
  EXPECT_EQ(lane.getLaneState(), ClientConnection::Bypassed);
  lane.hostLost();
  EXPECT_EQ(lane.getLaneState(), ClientConnection::Bypassed);
}

}  // namespace
