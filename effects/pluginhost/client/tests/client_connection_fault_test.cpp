// Faults injected into lanes whose plug-ins run in the real plug-in host program, one table of them
// with what each makes the lane answer or log, on either side of the channel (the host logs into
// its own file here): a lane past the host's slots, a host stopped during an offline block, a lane
// stuck inside a plug-in's block, and the recycle that such a lane puts off.
#include <signal.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "effects/lanes/tests/plugin_test_support.h"
#include "effects/playback/tests/log_capture.h"
#include "effects/pluginhost/client/client_connection.h"
#include "effects/pluginhost/client/tests/host_program.h"

namespace {

using tessaro::PluginHost;

// Whether every thread of the process is stopped: SIGSTOP reaches the threads one by one, and one
// still running could answer a block.
bool allThreadsStopped(pid_t pid) {
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::string stat;
    std::getline(std::ifstream(task.path() / "stat"), stat);
    const std::size_t name = stat.rfind(')');
    if (name == std::string::npos || name + 2 >= stat.size() || stat[name + 2] != 'T') return false;
  }
  return !error;
}

class PluginHostFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    hostLog = folder.getChildFile("host.log");
    config.hostPath = hostProgram().getFullPathName();
    config.hostArguments = {"--logFile", hostLog.getFullPathName()};
    config.idleExitMs = 0;
    // A lane stuck in a block stays stuck: the supervisor does not end the host for it here.
    config.laneWatchdogMs = 120000;
    config.maxLanes = 2;
  }
  void TearDown() override {
    lanes.clear();
    host.reset();
    folder.deleteRecursively();
  }

  void start() {
    host = std::make_shared<PluginHost>(config);
    juce::String error;
    ASSERT_TRUE(host->start(error)) << error;
  }
  ClientConnection& lane(const juce::String& id) {
    lanes.push_back(std::make_unique<ClientConnection>(host, id));
    lanes.back()->setOfflineStallTimeout(1000);
    return *lanes.back();
  }
  static juce::Uuid load(ClientConnection& into, const juce::String& bundle) {
    const LoadPluginResult loaded = into.loadPlugin(describeTestVst3(bundle), juce::Uuid());
    EXPECT_TRUE(loaded.succeeded()) << loaded.errorMessage;
    if (!loaded.pluginId) return juce::Uuid::null();
    EXPECT_TRUE(into.enablePluginProcessing(*loaded.pluginId, true).succeeded());
    return *loaded.pluginId;
  }
  float block(ClientConnection& through, bool offline) { return blockThrough(through, delay, offline); }
  // Sets TsoHang's parameter and plays live blocks until the host stops answering them: its lane
  // thread is then inside the block for good.
  void stick(ClientConnection& stuck, const juce::Uuid& hang) {
    ASSERT_TRUE(waitUntil([&] { return std::abs(block(stuck, false) - 0.5f) < 1e-6f; })) << "the host never played";
    stuck.setParameter(hang, "hang", 1.0f);
    int dry = 0;
    ASSERT_TRUE(waitUntil([&] {
      dry = block(stuck, false) == 1.0f ? dry + 1 : 0;
      return dry >= 50;
    }));
  }
  // Whether the host's own log holds the text (it writes its file once a second).
  bool hostLogged(const juce::String& text) {
    return waitUntil([&] { return hostLog.loadFileAsString().contains(text); }, 5000);
  }

  juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                          .getChildFile("tso-host-faults-" + juce::String(juce::Random::getSystemRandom().nextInt64()));
  juce::File hostLog;
  PluginHost::Config config;
  std::shared_ptr<PluginHost> host;
  std::vector<std::unique_ptr<ClientConnection>> lanes;
  AudioPlayheadDelay delay;
};

TEST_F(PluginHostFaults, EachFaultGetsItsAnswerOrLine) {
  const LogCapture log;
  folder.createDirectory();
  start();
  ClientConnection& playing = lane("1");
  ClientConnection& stuck = lane("2");
  const juce::Uuid gain = load(playing, "TsoGain");
  const juce::Uuid hang = load(stuck, "TsoHang");
  ASSERT_EQ(host->getPid() > 0, true);

  // The host waits 2 s for a stuck lane before it refuses; the engine waits 60 s for a state and
  // 2 s for a removal, so a removal's refusal may come after the engine gave up on it.
  const juce::String unreachable = "Could not reach out of process plugin host";
  const juce::String loadBusy = "The lane stays busy, cannot load the plugin (TsoGain (VST3))";
  struct Fault {
    const char* name;
    std::function<juce::String()> inject;  // makes the fault and gives what the lane answered, if anything
    juce::StringArray answers;             // what it may answer ("" when the fault only logs)
    juce::String engineLine;               // a line of the engine's log
    juce::String hostLine;                 // a line of the host's log
  };
  const Fault faults[] = {
      {"a lane past the host's slots",
       [&] { return lane("3").loadPlugin(describeTestVst3("TsoGain"), juce::Uuid()).errorMessage; },
       {"The plugin host's audio path is unavailable: The plugin host has no free lane slot"},
       "The plugin host has no free lane slot", ""},
      {"the host stopped during an offline block",
       [&] {
         ::kill(host->getPid(), SIGSTOP);
         if (!waitUntil([&] { return allThreadsStopped(host->getPid()); })) return juce::String("the host did not stop");
         const float out = block(playing, true);
         ::kill(host->getPid(), SIGCONT);
         // The plug-in's output is missing: the block comes back as it went in.
         return out == 1.0f ? juce::String() : "processed at " + juce::String(out);
       },
       {""}, "The plugin host stopped responding during an offline render: the plugins' output is missing", ""},
      {"a state read from a stuck lane",
       [&] {
         stick(stuck, hang);
         return stuck.getPluginState(hang).errorMessage;
       },
       {"The lane stays busy, cannot get the plugin state"}, "", "The lane stays busy, cannot get the plugin state"},
      {"a state set into a stuck lane",
       [&] { return stuck.setPluginState(hang, juce::MemoryBlock(8, true)).errorMessage; },
       {"The lane stays busy, cannot set the plugin state"}, "", "The lane stays busy, cannot set the plugin state"},
      {"a plug-in removed from a stuck lane", [&] { return stuck.removePlugin(hang).errorMessage; },
       {"The lane stays busy, cannot remove the plugin", unreachable}, "",
       "The lane stays busy, cannot remove the plugin"},
      {"a plug-in loaded into a stuck lane",
       [&] {
         std::optional<LoadPluginResult> completed;
         const std::optional<LoadPluginResult> at = stuck.loadPluginAsync(
             describeTestVst3("TsoGain"), juce::Uuid(), [&](LoadPluginResult result) { completed = std::move(result); });
         if (at) return at->errorMessage;
         return waitUntil([&] { return completed.has_value(); }) ? completed->errorMessage : juce::String("no completion");
       },
       {loadBusy}, "", loadBusy},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    const juce::String answer = fault.inject();
    EXPECT_TRUE(fault.answers.contains(answer)) << answer;
    if (fault.engineLine.isNotEmpty()) {
      EXPECT_EQ(log.count(fault.engineLine), 1);
    }
    if (fault.hostLine.isNotEmpty()) {
      EXPECT_TRUE(hostLogged(fault.hostLine));
    }
  }
  // The other lane played on through all of it.
  EXPECT_TRUE(waitUntil([&] { return std::abs(block(playing, false) - 0.5f) < 1e-6f; }));
  EXPECT_TRUE(playing.getPluginState(gain).succeeded());
}

TEST_F(PluginHostFaults, ARecycleIsPutOffWhileAPluginsStateCannotBeRead) {
  const LogCapture log;
  folder.createDirectory();
  config.recycleSettleMs = 0;       // counts as 500
  config.recycleSlackBytes = 1024;  // any memory the removed plug-in leaves behind
  start();
  ClientConnection& playing = lane("1");
  ClientConnection& stuck = lane("2");
  const juce::Uuid hang = load(stuck, "TsoHang");
  load(playing, "TsoGain");
  // Loaded last, so that the host's growth from here on counts as this plug-in's.
  const juce::Uuid removed = load(playing, "TsoSpare");
  juce::MessageManager::getInstance()->runDispatchLoopUntil(200);  // the growth is sampled
  stick(stuck, hang);
  const std::int32_t pid = host->getPid();
  ASSERT_TRUE(playing.removePlugin(removed).succeeded());
  ASSERT_TRUE(waitUntil([&] { return log.count("Plugin host not recycled: a plugin's state could not be read") >= 1; }, 20000));
  // The running host is left as it was, with both lanes.
  EXPECT_EQ(host->getPid(), pid);
  EXPECT_EQ(host->getEpoch(), 1);
  EXPECT_EQ(host->getLastRestart().kind, PluginHost::NoRestart);
  EXPECT_EQ(log.count("Plugin host recycled: "), 0);
  EXPECT_EQ(playing.getLaneState(), ClientConnection::Ready);
  EXPECT_EQ(stuck.getLaneState(), ClientConnection::Ready);
}

}  // namespace
