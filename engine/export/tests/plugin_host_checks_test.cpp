/*
 * Runs the plug-in host checks of an export against a scripted host, without a real process or
 * real waiting. The checks follow an export's course: waiting for a recovering host, accepting a
 * lent one, taking a snapshot after the plug-ins load, and comparing the host with that snapshot
 * to name trouble. The script gives the host's status by time, and that time moves only when a
 * check sleeps through the waits it was handed, so a limit of thirty seconds is tested at once and
 * to the millisecond.
 */
#include "engine/export/checks/plugin_host_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tessaro::audio_engine::exporter {
namespace {

using namespace std::chrono_literals;
using Status = effects::PluginHostStatus;

Status status(std::uint32_t state, std::uint32_t epoch = 1, std::uint64_t dryBlocks = 0) {
  Status value;
  value.state = state;
  value.epoch = epoch;
  value.offlineDryBlocks = dryBlocks;
  return value;
}

// A host whose status follows a script over a clock that only the checks' sleeps advance.
class ScriptedHost {
 public:
  struct PluginCrash {
    std::uint64_t crashCount = 0;
    std::string lastCrashedPlugin;
  };

  // From each time on (milliseconds), the status given.
  explicit ScriptedHost(std::vector<std::pair<int, Status>> script) : script_(std::move(script)) {}

  // The last entry whose time has come wins, so a script must list its times in rising order and
  // hold at least one entry. With entries at 0 and 500, a read at 490 ms still gives the first and
  // a read at 500 ms the second.
  Status pluginHostStatus() {
    ++reads;
    Status current = script_.front().second;
    for (const auto& [from, value] : script_) {
      if (elapsed.count() >= from) current = value;
    }
    return current;
  }
  void pumpEvents() { ++pumps; }
  PluginCrash lastPluginCrash() const { return crash; }
  bool pluginHostDown() const { return down; }
  std::string startPluginHost() {
    ++starts;
    return startError;
  }

  // Both functions capture this host, so the waits must not outlive it. Sleeping only adds to
  // elapsed, which the clock reads back; a check that polled without sleeping would never see time
  // pass.
  PluginHostWaits waits() {
    PluginHostWaits value;
    value.now = [this] { return PluginHostWaits::Clock::time_point() + elapsed; };
    value.sleep = [this](std::chrono::milliseconds wait) { elapsed += wait; };
    return value;
  }

  std::chrono::milliseconds elapsed{0};
  int reads = 0;
  int pumps = 0;
  int starts = 0;
  PluginCrash crash;
  bool down = false;
  std::string startError;

 private:
  std::vector<std::pair<int, Status>> script_;
};

// An empty text means that the action threw nothing. Only runtime errors are turned into text;
// another exception goes through and fails the test.
std::string failureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

// The wait ends in one of three ways: the host leaves the recovering state, thirty seconds pass,
// or the host is down. It does not throw at the limit but returns the last status, which the
// caller has to judge.
TEST(PluginHostChecks, ARecoveringHostIsWaitedForUpToThirtySeconds) {
  ScriptedHost back({{0, status(kHostRecovering)}, {500, status(kHostRunning)}});
  EXPECT_EQ(waitForPluginHost(back, back.waits()).state, kHostRunning);
  EXPECT_EQ(back.elapsed, 500ms);
  // 500 ms in polls of 10 ms make 50 rounds.
  EXPECT_EQ(back.pumps, 50) << "events handled at every 10 ms poll";

  ScriptedHost never({{0, status(kHostRecovering)}});
  EXPECT_EQ(waitForPluginHost(never, never.waits()).state, kHostRecovering);
  EXPECT_EQ(never.elapsed, 30000ms);

  ScriptedHost down({{0, status(kHostRecovering)}});
  // A host that is down will not come back by itself, so no time at all is spent on it.
  down.down = true;
  EXPECT_EQ(waitForPluginHost(down, down.waits()).state, kHostRecovering);
  EXPECT_EQ(down.elapsed, 0ms);
}

TEST(PluginHostChecks, ALentHostMustBeUsable) {
  struct Row {
    const char* name;
    std::vector<std::pair<int, Status>> script;
    bool down;
    std::string startError;
    std::string expected;
  };
  const Row rows[] = {
      {"running", {{0, status(kHostRunning)}}, false, "", ""},
      {"did not start", {{0, status(kHostStopped)}}, false, "no host program",
       "the plugin host did not start: no host program"},
      {"bypassed", {{0, status(kHostBypassed)}}, false, "",
       "the plugin host crashed too often: restart it before an export"},
      {"recovering and down", {{0, status(kHostRecovering)}}, true, "", "the plugin host is recovering from a crash"},
      {"replaced for too long", {{0, status(kHostRecovering)}}, false, "", "the plugin host is still being replaced"},
      {"replaced in time", {{0, status(kHostRecovering)}, {2000, status(kHostRunning, 2)}}, false, "", ""},
  };
  for (const Row& row : rows) {
    ScriptedHost host(row.script);
    host.down = row.down;
    host.startError = row.startError;
    // The count returned by the check is the host's crash count at that moment. It is the baseline
    // that checkAfterPluginLoad takes, by which older crashes are told from new ones.
    host.crash.crashCount = 4;
    std::uint64_t kept = 0;
    EXPECT_EQ(failureOf([&] { kept = checkLentHost(host, true, host.waits()); }), row.expected) << row.name;
    if (row.expected.empty()) {
      EXPECT_EQ(kept, 4u) << row.name;
    }
  }
  // With no plug-ins to host, a stopped host is acceptable and must not be started; the start
  // error would surface if it were.
  ScriptedHost withoutPlugins({{0, status(kHostStopped)}});
  withoutPlugins.startError = "never asked";
  EXPECT_EQ(checkLentHost(withoutPlugins, false, withoutPlugins.waits()), 0u);
  EXPECT_EQ(withoutPlugins.starts, 0);
}

// The snapshot copies the epoch and dry block count from the status, but its crash count is the
// baseline passed in, here 2. Running is true for the running state alone, not for idle.
TEST(PluginHostChecks, AfterTheLoadOnlyAStoppedIdleOrRunningHostPasses) {
  for (const std::uint32_t state : {kHostStopped, kHostIdle, kHostRunning}) {
    ScriptedHost host({{0, status(state, 7, 12)}});
    const PluginHostSnapshot snapshot = checkAfterPluginLoad(host, 2, host.waits());
    EXPECT_EQ(snapshot.epoch, 7u);
    EXPECT_EQ(snapshot.offlineDryBlocks, 12u);
    EXPECT_EQ(snapshot.crashCount, 2u);
    EXPECT_EQ(snapshot.running, state == kHostRunning) << state;
  }
  ScriptedHost crashed({{0, status(kHostBypassed)}});
  // The count of 3 is above the baseline of 2, so the crash is new and its plug-in can be named.
  // With a baseline of 3 the host is still refused, but the stored name belongs to an older crash
  // and is left out.
  crashed.crash = {3, "Valhalla Room"};
  EXPECT_EQ(failureOf([&] { checkAfterPluginLoad(crashed, 2, crashed.waits()); }),
            "the plugin host crashed while the export loaded its plugins (Valhalla Room)");
  // A crash the set-up already knew names nothing.
  EXPECT_EQ(failureOf([&] { checkAfterPluginLoad(crashed, 3, crashed.waits()); }),
            "the plugin host crashed while the export loaded its plugins");
}

TEST(PluginHostChecks, TroubleDuringTheExportIsNamed) {
  // The snapshot stands for epoch 1, 10 dry blocks, no crashes and a running host; the rows differ
  // from it in one respect or more.
  const PluginHostSnapshot snapshot{1, 10, 0, true};
  const std::string crashed = "the plugin host crashed during the export";
  struct Row {
    const char* name;
    std::vector<std::pair<int, Status>> script;
    bool down;
    std::string expected;
  };
  // A changed epoch counts as a crash even if the host runs again. Dry blocks are reported as the
  // difference, 13 - 10 = 3, but only once no crash has followed: in the row that starts
  // recovering at 400 ms, the crash is the cause and is named instead.
  const Row rows[] = {
      {"running as before", {{0, status(kHostRunning, 1, 10)}}, false, ""},
      {"idle as before", {{0, status(kHostIdle, 1, 10)}}, false, ""},
      {"replaced and running again", {{0, status(kHostRunning, 2, 10)}}, false, crashed + " (Bad Plugin)"},
      {"stopped", {{0, status(kHostStopped, 1, 10)}}, false, crashed + " (Bad Plugin)"},
      {"dry blocks that stay", {{0, status(kHostRunning, 1, 13)}}, false,
       "the plugin host returned 3 blocks without the plugins' output during the export"},
      {"dry blocks, then a crash within the second",
       {{0, status(kHostRunning, 1, 13)}, {400, status(kHostRecovering, 1, 13)}}, false, crashed + " (Bad Plugin)"},
      {"back from recovering in time", {{0, status(kHostRecovering, 1, 10)}, {5000, status(kHostRunning, 1, 10)}},
       false, ""},
      {"not back from recovering", {{0, status(kHostRecovering, 1, 10)}}, false,
       "the plugin host was not back within 30 s of being replaced"},
      {"recovering and down", {{0, status(kHostRecovering, 1, 10)}}, true, crashed + " (Bad Plugin)"},
  };
  for (const Row& row : rows) {
    ScriptedHost host(row.script);
    host.down = row.down;
    // One crash against the snapshot's none, so the plug-in's name belongs in each crash message.
    host.crash = {1, "Bad Plugin"};
    EXPECT_EQ(pluginHostTrouble(host, snapshot, host.waits()), row.expected) << row.name;
  }
  // The count is already changed at the first read, yet the host is watched for a full second,
  // since a crash may show in the status only after the blocks it spoiled.
  ScriptedHost watched({{0, status(kHostRunning, 1, 13)}});
  pluginHostTrouble(watched, snapshot, watched.waits());
  EXPECT_EQ(watched.elapsed, 1000ms) << "a changed count is watched for a second";
}

}  // namespace
}  // namespace tessaro::audio_engine::exporter
