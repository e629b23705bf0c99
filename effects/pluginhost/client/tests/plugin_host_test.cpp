// The plug-in host supervisor with the real host program: start and its failures, the control
// route, lanes and slots, and the recovery after kills, hangs and stalled lanes, down to the bypass
// after repeated crashes, idle exits and starts on demand. The lanes here are probes of the
// supervisor's lane interface that record what they are told.
#include <signal.h>
#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>

#include "effects/playback/tests/log_capture.h"
#include "effects/pluginhost/client/plugin_host.h"

namespace {

using tessaro::PluginHost;
using tessaro::PluginHostEvent;

juce::File program() { return juce::File(juce::String(std::getenv("TSO_OUT_DIR"))).getChildFile("Tessaro Plugin Host"); }
juce::File testChild() {
  return juce::File(juce::String(std::getenv("TSO_TEST_DIR"))).getChildFile("tso_effects_pluginhost_test_child");
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool processExists(std::int32_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

// A lane as the supervisor sees it, recording each call.
struct ProbeLane : PluginHost::Lane {
  std::atomic<int> lost{0}, restores{0}, bypasses{0}, ticks{0};
  std::atomic<int> failingRestores{0};  // this many restores answer false first
  std::atomic<std::int32_t> slot{-1};
  std::atomic<std::uint32_t> pending{0};
  std::atomic<int> lastEpoch{0};
  juce::String lastPlugin;  // the culprit, "processed last"
  PluginHostEvent restoreEvent;
  bool reportEvent = false;
  bool hasPlugins = true;

  void receiveFrame(const juce::MemoryBlock&) override {}
  void hostLost() override { ++lost; }
  bool restore(PluginHost::RestoreReport& report) override {
    ++restores;
    lastEpoch = report.epoch;
    if (failingRestores > 0) {
      --failingRestores;
      return false;
    }
    if (reportEvent) report.events.push_back(restoreEvent);
    return true;
  }
  void bypass() override { ++bypasses; }
  std::int32_t slotIndex() const override { return slot; }
  PluginHost::Culprit culprit(const tessaro::LaneSlot*, std::uint32_t) override {
    return {PluginHost::ProcessedLast, lastPlugin};
  }
  std::uint32_t pendingReplyCount() const override { return pending; }
  PluginHost::LaneActivity activity() override { return {hasPlugins, false, false, false, 0}; }
  bool captureStates() override { return true; }
  void tick() override { ++ticks; }
};

// The events raised, as the callback received them.
struct EventLog {
  std::mutex mutex;
  std::vector<PluginHostEvent> events;

  std::function<void(const PluginHostEvent&)> callback() {
    return [this](const PluginHostEvent& event) {
      std::lock_guard<std::mutex> lock(mutex);
      events.push_back(event);
    };
  }
  std::vector<PluginHostEvent> copy() {
    std::lock_guard<std::mutex> lock(mutex);
    return events;
  }
  juce::StringArray types() {
    juce::StringArray names;
    for (const PluginHostEvent& e : copy()) names.add(tessaro::pluginHostEventTypeName(e.type));
    return names;
  }
  bool waitForCount(int count, int timeoutMs = 15000) {
    return waitUntil([&] { return int(copy().size()) >= count; }, timeoutMs);
  }
};

PluginHost::Config testConfig() {
  PluginHost::Config config;
  config.hostPath = program().getFullPathName();
  config.pingIntervalMs = 50;
  config.idleAnswerTimeoutMs = 2000;
  config.idleExitMs = 0;
  config.maxLanes = 4;
  return config;
}

TEST(PluginHost, StartsTheHostAndServesLanesSlotsAndTokens) {
  PluginHost::Config config = testConfig();
  config.idleAnswerTimeoutMs = 300;  // pongs must keep coming
  std::int32_t hostPid = 0;
  {
    PluginHost host(config);
    juce::String error;
    ASSERT_TRUE(host.start(error)) << error;
    hostPid = host.getPid();
    EXPECT_TRUE(processExists(hostPid));
    EXPECT_EQ(host.getState(), PluginHost::Running);
    EXPECT_EQ(host.getEpoch(), 1);
    ProbeLane first, second;
    EXPECT_EQ(host.addLane(first), 1u);
    EXPECT_EQ(host.addLane(second), 2u);
    host.removeLane(1);
    EXPECT_EQ(host.addLane(first), 3u);  // routes are not reused

    // Slots: the lowest free one; an unclean release keeps a slot out until the next respawn.
    EXPECT_EQ(host.acquireLaneSlot(), 0);
    EXPECT_EQ(host.acquireLaneSlot(), 1);
    EXPECT_EQ(host.acquireLaneSlot(), 2);
    EXPECT_EQ(host.acquireLaneSlot(), 3);
    EXPECT_EQ(host.acquireLaneSlot(), -1);
    host.releaseLaneSlot(1, false);
    host.releaseLaneSlot(2, true);
    EXPECT_EQ(host.acquireLaneSlot(), 2);
    EXPECT_EQ(host.acquireLaneSlot(), -1);
    host.releaseLaneSlot(7, true);  // outside: ignored
    EXPECT_NE(host.slotAddress(3), nullptr);
    EXPECT_EQ(host.slotAddress(4), nullptr);
    EXPECT_EQ(reinterpret_cast<char*>(host.slotAddress(1)) - reinterpret_cast<char*>(host.slotAddress(0)), 69504);

    const std::uint32_t token = host.nextRequestToken();
    EXPECT_NE(token, 0u);
    EXPECT_EQ(host.nextRequestToken(), token + 1);

    // Every outcome once: late, no free cell, and each dry one that the host's part made.
    for (std::int32_t outcome = 0; outcome <= 12; ++outcome) host.recordLiveBlockOutcome(outcome, outcome == 2 ? 4.0 : 0.5);
    host.countOfflineDryBlock();
    const PluginHost::LiveCounters live = host.getLiveCounters();
    EXPECT_EQ(live.lateBlocks, 1u);
    EXPECT_EQ(live.helperDryBlocks, 6u);  // skipped, rejected, given up, mismatches, size, latency
    EXPECT_EQ(live.noFreeCellBlocks, 1u);
    EXPECT_EQ(host.getLongestCatchUpWaitMs(), 4.0);
    EXPECT_EQ(host.getOfflineDryBlocks(), 1u);
    EXPECT_EQ(host.getWorkgroupJoins(), 0);

    // Control messages reach the host without harm; pongs keep it alive past the answer time-out.
    host.setPluginEditorsHidden(true);
    host.bringPluginEditorsToFront();
    host.notifyWorkgroupChanged();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_TRUE(host.isRunning());
    EXPECT_EQ(host.getPid(), hostPid);
    EXPECT_EQ(host.getCrashCount(), 0);
    EXPECT_GT(first.ticks.load(), 0);
    EXPECT_EQ(host.getLastRestart().kind, PluginHost::NoRestart);
    host.removeLane(2);
    host.removeLane(3);
  }
  // Destruction quits the host.
  EXPECT_TRUE(waitUntil([&] { return !processExists(hostPid); }, 5000));
}

TEST(PluginHost, AHostThatDoesNotComeUpIsReportedWithItsCause) {
  if (tessaro::buildIdentity() == tessaro::kUnknownBuildIdentity) GTEST_SKIP() << "a build without identity";
  struct Case {
    const char* what;
    juce::String path;
    juce::StringArray arguments;
    juce::String expectedBuildId;
    juce::String error;
  };
  const juce::String child = testChild().getFullPathName();
  const Case cases[] = {
      {"no program", "/nonexistent/host", {}, tessaro::buildIdentity(), "Cannot start the plugin host: "},
      {"ends before hello", "/bin/sh", {"-c", "exit 3"}, tessaro::buildIdentity(),
       "The plugin host did not start: exited with code 3"},
      {"killed before hello", "/bin/sh", {"-c", "kill -9 $$"}, tessaro::buildIdentity(),
       "The plugin host did not start: was killed by signal 9"},
      {"never answers", "/bin/sh", {"-c", "exec sleep 10"}, tessaro::buildIdentity(),
       "The plugin host did not start: no reply"},
      {"another build", program().getFullPathName(), {}, "0123456789abcdef",
       "The plugin host is from another fxrack build (" + tessaro::buildIdentity() +
           ", the library is 0123456789abcdef)"},
      {"no build id", child, {"hello", "-"}, tessaro::buildIdentity(),
       "The plugin host is from another fxrack build (none, the library is " + tessaro::buildIdentity() + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PluginHost::Config config = testConfig();
    config.hostPath = c.path;
    config.hostArguments = c.arguments;
    config.expectedBuildId = c.expectedBuildId;
    config.helloTimeoutMs = 400;
    PluginHost host(config);
    juce::String error;
    EXPECT_FALSE(host.start(error));
    EXPECT_TRUE(error.startsWith(c.error)) << error;
    EXPECT_FALSE(host.isRunning());
  }
  // Either side's "unknown" passes the check.
  for (const juce::String& sides : {juce::String("host"), juce::String("library")}) {
    SCOPED_TRACE(sides);
    PluginHost::Config config = testConfig();
    config.hostPath = sides == "host" ? child : program().getFullPathName();
    config.hostArguments = sides == "host" ? juce::StringArray{"hello", "unknown"} : juce::StringArray{};
    config.expectedBuildId = sides == "host" ? tessaro::buildIdentity() : juce::String("unknown");
    PluginHost host(config);
    juce::String error;
    EXPECT_TRUE(host.start(error)) << error;
  }
}

TEST(PluginHost, AKilledHostIsRestartedAndItsLanesRestoredUnderANewEpoch) {
  LogCapture log;
  EventLog events;
  PluginHost host(testConfig());
  host.setEventCallback(events.callback());
  juce::String error;
  ASSERT_TRUE(host.start(error)) << error;
  ProbeLane lane;
  lane.lastPlugin = "TsoGain";
  lane.reportEvent = true;
  lane.restoreEvent.type = PluginHostEvent::Crashed;
  lane.restoreEvent.pluginName = "TsoSpare";
  lane.restoreEvent.laneIndex = "2";
  const std::uint32_t route = host.addLane(lane);
  lane.slot = host.acquireLaneSlot();
  const std::int32_t spare = host.acquireLaneSlot();
  host.releaseLaneSlot(spare, false);
  const std::int32_t firstPid = host.getPid();

  ASSERT_EQ(::kill(firstPid, SIGKILL), 0);
  ASSERT_TRUE(events.waitForCount(4));
  const std::vector<PluginHostEvent> seen = events.copy();
  EXPECT_EQ(events.types().joinIntoString(","), "crashed,reloading,crashed,recovered");
  EXPECT_EQ(seen[0].reason, "The plugin host was killed by signal 9, TsoGain processed last");
  EXPECT_EQ(seen[0].pluginName, "TsoGain");
  EXPECT_EQ(seen[0].crashCount, 1);
  EXPECT_FALSE(seen[0].allPlugins);
  EXPECT_EQ(seen[1].crashCount, 1);
  EXPECT_EQ(seen[2].pluginName, "TsoSpare");  // the lane's own report, before "recovered"
  EXPECT_EQ(seen[3].crashCount, 1);
  EXPECT_GT(seen[3].durationMs, 0.0);
  EXPECT_EQ(lane.lost.load(), 1);
  EXPECT_EQ(lane.restores.load(), 1);
  EXPECT_EQ(lane.lastEpoch.load(), 2);
  EXPECT_EQ(host.getEpoch(), 2);
  EXPECT_EQ(host.getState(), PluginHost::Running);
  EXPECT_NE(host.getPid(), firstPid);
  EXPECT_TRUE(processExists(host.getPid()));
  EXPECT_EQ(host.getCrashCount(), 1);
  const PluginHost::LastRestart last = host.getLastRestart();
  EXPECT_EQ(last.kind, PluginHost::CrashRestart);
  EXPECT_EQ(last.reason, "The plugin host was killed by signal 9, TsoGain processed last");
  EXPECT_LE(std::abs(last.unixMs - juce::Time::currentTimeMillis()), 10000);
  // The respawn gave the quarantined slot back.
  EXPECT_EQ(host.acquireLaneSlot(), spare);
  EXPECT_EQ(log.count("[ERROR]") + log.count("The plugin host was killed by signal 9, TsoGain processed last"), 2);
  EXPECT_TRUE(waitUntil([&] { return log.count("Plugin host recovered in ") == 1; }));  // after the event
  host.removeLane(route);
}

TEST(PluginHost, ThreeCrashesInTheWindowBypassEveryLaneUntilARestartIsRequested) {
  EventLog events;
  PluginHost host(testConfig());
  host.setEventCallback(events.callback());
  juce::String error;
  ASSERT_TRUE(host.start(error)) << error;
  ProbeLane lane;
  lane.lastPlugin = "TsoCrash";
  const std::uint32_t route = host.addLane(lane);
  for (int crash = 1; crash <= 3; ++crash) {
    SCOPED_TRACE(crash);
    ASSERT_TRUE(waitUntil([&] { return host.getState() == PluginHost::Running && host.isRunning(); }));
    ASSERT_EQ(::kill(host.getPid(), SIGKILL), 0);
    ASSERT_TRUE(events.waitForCount(crash < 3 ? crash * 3 : 8));
  }
  EXPECT_EQ(events.types().joinIntoString(","),
            "crashed,reloading,recovered,crashed,reloading,recovered,crashed,bypassed");
  const PluginHostEvent bypassed = events.copy()[7];
  EXPECT_TRUE(bypassed.allPlugins);
  EXPECT_EQ(bypassed.crashCount, 3);
  EXPECT_EQ(bypassed.reason, "3 plugin host crashes within 60 s, TsoCrash processed last");
  EXPECT_EQ(bypassed.pluginName, "TsoCrash");
  EXPECT_EQ(host.getState(), PluginHost::BypassedState);
  EXPECT_EQ(lane.bypasses.load(), 1);
  EXPECT_FALSE(host.isRunning());

  host.requestRestart();
  ASSERT_TRUE(events.waitForCount(10));
  const std::vector<PluginHostEvent> after = events.copy();
  EXPECT_EQ(tessaro::pluginHostEventTypeName(after[8].type), "reloading");
  EXPECT_EQ(after[8].crashCount, 0);
  EXPECT_EQ(tessaro::pluginHostEventTypeName(after[9].type), "recovered");
  EXPECT_EQ(host.getState(), PluginHost::Running);
  EXPECT_EQ(host.getLastRestart().kind, PluginHost::RequestedRestart);
  EXPECT_EQ(host.getLastRestart().reason, "restart requested");
  host.removeLane(route);
}

TEST(PluginHost, SilenceAndStalledLanesFailTheHostOnlyPastTheirTimeOuts) {
  EventLog events;
  PluginHost::Config config = testConfig();
  config.idleAnswerTimeoutMs = 300;
  config.busyAnswerTimeoutMs = 60000;
  config.laneWatchdogMs = 300;
  PluginHost host(config);
  host.setEventCallback(events.callback());
  juce::String error;
  ASSERT_TRUE(host.start(error)) << error;
  ProbeLane lane;
  const std::uint32_t route = host.addLane(lane);
  lane.slot = host.acquireLaneSlot();

  // A stopped host with pending work is given the long time-out, then the short one once it ends.
  lane.pending = 1;
  const std::int32_t stoppedPid = host.getPid();
  ASSERT_EQ(::kill(stoppedPid, SIGSTOP), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_TRUE(host.isRunning());
  lane.pending = 0;
  ASSERT_TRUE(events.waitForCount(1));
  EXPECT_TRUE(events.copy()[0].reason.startsWith("The plugin host stopped answering for ")) << events.copy()[0].reason;
  ASSERT_TRUE(events.waitForCount(3));
  EXPECT_TRUE(waitUntil([&] { return !processExists(stoppedPid); }, 5000));

  // Cells of the lane that stand submitted in the current epoch while progress stands still.
  tessaro::LaneSlot* slot = host.slotAddress(lane.slot);
  tessaro::sharedStore(slot->cells[0].epoch, std::uint32_t(host.getEpoch()));
  tessaro::sharedStore(slot->cells[0].state, std::uint32_t(tessaro::CellState::Submitted));
  ASSERT_TRUE(events.waitForCount(4));
  EXPECT_TRUE(events.copy()[3].reason.startsWith("A plugin host lane made no progress for ")) << events.copy()[3].reason;
  // The same cell of an older epoch is not the new host's work.
  ASSERT_TRUE(events.waitForCount(6));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(events.copy().size(), 6u);
  EXPECT_EQ(host.getState(), PluginHost::Running);
  host.removeLane(route);
}

TEST(PluginHost, ARequestedRestartReplacesARunningHost) {
  LogCapture log;
  EventLog events;
  PluginHost host(testConfig());
  host.setEventCallback(events.callback());
  juce::String error;
  ASSERT_TRUE(host.start(error)) << error;
  ProbeLane lane;
  const std::uint32_t route = host.addLane(lane);
  const std::int32_t firstPid = host.getPid();
  host.requestRestart();
  ASSERT_TRUE(events.waitForCount(2));
  EXPECT_EQ(events.types().joinIntoString(","), "reloading,recovered");
  EXPECT_EQ(events.copy()[0].crashCount, 0);
  EXPECT_TRUE(waitUntil([&] { return !processExists(firstPid); }, 5000));
  EXPECT_NE(host.getPid(), firstPid);
  EXPECT_EQ(host.getCrashCount(), 0);
  EXPECT_EQ(lane.lost.load(), 1);
  EXPECT_EQ(lane.restores.load(), 1);
  EXPECT_EQ(host.getLastRestart().kind, PluginHost::RequestedRestart);
  EXPECT_EQ(log.count("Plugin host restarting: restart requested"), 1);
  host.removeLane(route);
}

TEST(PluginHost, ALaneThatCannotBeRestoredFailsTheNewHostAndIsTriedAgain) {
  EventLog events;
  PluginHost host(testConfig());
  host.setEventCallback(events.callback());
  juce::String error;
  ASSERT_TRUE(host.start(error)) << error;
  ProbeLane lane;
  lane.failingRestores = 1;
  const std::uint32_t route = host.addLane(lane);
  ASSERT_EQ(::kill(host.getPid(), SIGKILL), 0);
  ASSERT_TRUE(events.waitForCount(5));
  EXPECT_EQ(events.types().joinIntoString(","), "crashed,reloading,crashed,reloading,recovered");
  EXPECT_EQ(events.copy()[2].reason, "A lane could not be restored in the plugin host");
  EXPECT_EQ(events.copy()[2].crashCount, 2);
  EXPECT_EQ(lane.restores.load(), 2);
  EXPECT_EQ(host.getEpoch(), 3);
  host.removeLane(route);
}

TEST(PluginHost, AHostWithoutPluginsStopsAndALoadStartsItAgain) {
  LogCapture log;
  EventLog events;
  PluginHost::Config config = testConfig();
  config.idleExitMs = 200;
  PluginHost host(config);
  host.setEventCallback(events.callback());
  juce::String error;
  ASSERT_TRUE(host.start(error)) << error;
  ProbeLane lane;
  lane.hasPlugins = false;
  const std::uint32_t route = host.addLane(lane);
  const std::int32_t firstPid = host.getPid();
  // The state changes first, then the process id is given up.
  ASSERT_TRUE(waitUntil([&] { return host.getState() == PluginHost::Idle && host.getPid() == 0; }));
  EXPECT_TRUE(waitUntil([&] { return !processExists(firstPid); }, 5000));
  EXPECT_EQ(lane.lost.load(), 1);
  // Written once the host has quit.
  EXPECT_TRUE(waitUntil([&] { return log.count("Plugin host " + juce::String(firstPid) + " quit: no plugins left (") == 1; }));
  {
    lane.hasPlugins = true;
    PluginHost::PluginLoadScope loading(host);
    ASSERT_TRUE(waitUntil([&] { return host.getState() == PluginHost::Running; }));
  }
  EXPECT_TRUE(processExists(host.getPid()));
  EXPECT_TRUE(waitUntil([&] { return lane.restores.load() == 1; }));  // restored after the state changed
  EXPECT_EQ(host.getEpoch(), 2);
  EXPECT_TRUE(events.copy().empty());
  EXPECT_EQ(host.getLastRestart().kind, PluginHost::NoRestart);
  host.removeLane(route);
}

TEST(PluginHostTexts, ExitCodesCulpritsStatesAndKindsReadAsTheirTexts) {
  EXPECT_EQ(PluginHost::exitText(0), "exited with code 0");
  EXPECT_EQ(PluginHost::exitText(128), "exited with code 128");
  EXPECT_EQ(PluginHost::exitText(129), "was killed by signal 1");
  EXPECT_EQ(PluginHost::exitText(137), "was killed by signal 9");
  EXPECT_EQ(PluginHost::exitText(-5), "exited with code -5");
  EXPECT_EQ(PluginHost::culpritText({PluginHost::ProcessedLast, "A"}), ", A processed last");
  EXPECT_EQ(PluginHost::culpritText({PluginHost::WasLoading, "A"}), " while A was loading");
  EXPECT_EQ(PluginHost::culpritText({PluginHost::WasProcessing, "A"}), " while A was processing");
  EXPECT_EQ(PluginHost::culpritText({PluginHost::WasProcessing, ""}), "");
  EXPECT_EQ(PluginHost::culpritText({PluginHost::NoCulprit, "A"}), "");
  const char* states[] = {"stopped", "running", "recovering", "bypassed", "idle", "stopped"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(PluginHost::stateName(i), states[i]);
  const char* kinds[] = {"none", "crash", "restart", "recycle", "none"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(PluginHost::restartKindName(i), kinds[i]);
  const char* types[] = {"crashed", "reloading", "recovered", "bypassed", "crashed"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(tessaro::pluginHostEventTypeName(i), types[i]);
}

TEST(ResolvePluginHostPath, TakesTheGivenPathOrTheEnvironmentsAndChecksTheFile) {
  const juce::File folder = juce::File::createTempFile("-host-path");
  folder.createDirectory();
  const juce::File plain = folder.getChildFile("plain");
  plain.replaceWithText("x");
  ::chmod(plain.getFullPathName().toRawUTF8(), 0644);
  // The environment case points into this text, which must outlive the table.
  const juce::String programPath = program().getFullPathName();
  struct Case {
    const char* what;
    juce::String given;
    const char* environment;  // TSO_PLUGIN_HOST_PATH, nullptr: unset
    juce::String result;      // empty: refused with the error
    juce::String error;
  };
  const Case cases[] = {
      {"given", program().getFullPathName(), nullptr, program().getFullPathName(), ""},
      {"from the environment", "", programPath.toRawUTF8(), programPath, ""},
      {"neither", "", nullptr, "",
       "No plugin host path given, and the environment variable TSO_PLUGIN_HOST_PATH is not set"},
      {"missing", folder.getChildFile("none").getFullPathName(), nullptr, "",
       "The plugin host executable was not found: " + folder.getChildFile("none").getFullPathName()},
      {"a folder", folder.getFullPathName(), nullptr, "",
       "The plugin host executable was not found: " + folder.getFullPathName()},
      {"not executable", plain.getFullPathName(), nullptr, "",
       "The plugin host is not executable: " + plain.getFullPathName()},
      // JUCE would keep the overlong form and misread every later copy of the path.
      {"from an environment that is not UTF-8", "", "/p/Tessaro Plugin Ho\xC1\xB3t", "",
       "The environment variable TSO_PLUGIN_HOST_PATH is not UTF-8 text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.environment != nullptr)
      ::setenv("TSO_PLUGIN_HOST_PATH", c.environment, 1);
    else
      ::unsetenv("TSO_PLUGIN_HOST_PATH");
    juce::String error;
    const std::optional<juce::File> found = tessaro::resolvePluginHostPath(c.given, error);
    ::unsetenv("TSO_PLUGIN_HOST_PATH");
    if (c.result.isEmpty()) {
      EXPECT_FALSE(found.has_value());
      EXPECT_EQ(error, c.error);
    } else {
      ASSERT_TRUE(found.has_value()) << error;
      EXPECT_EQ(found->getFullPathName(), c.result);
    }
  }
  // A relative path is taken from the working folder.
  const juce::File before = juce::File::getCurrentWorkingDirectory();
  program().getParentDirectory().setAsCurrentWorkingDirectory();
  juce::String error;
  const std::optional<juce::File> relative = tessaro::resolvePluginHostPath("Tessaro Plugin Host", error);
  before.setAsCurrentWorkingDirectory();
  ASSERT_TRUE(relative.has_value()) << error;
  EXPECT_EQ(*relative, program());
  folder.deleteRecursively();
}

}  // namespace
