// Faults of a lane's own side that no plug-in or host brings about on demand, injected at link time
// against the real plug-in host program: this program's references to the wake-up events' factory,
// to the lanes' structural changes and to the blocking request go through the wrappers below. A
// factory call fails as it does for want of descriptors, a change waits for a block that does not
// leave, and a restarted host gets a lane's reattachment for a slot it does not have; otherwise the
// real ones run. Each fault gets one lane of its own host and is followed to what the lane answers
// and logs, and to the lane playing its plug-ins again.
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "effects/foundation/process/os_error_text.h"
#include "effects/foundation/vocabulary/plugin_host_channel_ids.h"
#include "effects/lanes/tests/plugin_test_support.h"
#include "effects/playback/tests/log_capture.h"
#include "effects/pluginhost/client/client_connection.h"
#include "effects/pluginhost/client/tests/host_program.h"

namespace ch = tessaro::channel;

namespace {

// Each counts the calls still to pass before the one that fails; -1: none fails.
std::atomic<int> wakeUpsBeforeFailure{-1};
std::atomic<int> changesBeforeBusy{-1};
std::atomic<int> reattachmentsBeforeRefusal{-1};

void disarmFaults() {
  wakeUpsBeforeFailure = -1;
  changesBeforeBusy = -1;
  reattachmentsBeforeRefusal = -1;
}

bool takeTurn(std::atomic<int>& before) {
  int left = before.load();
  while (left >= 0 && !before.compare_exchange_weak(left, left - 1)) {
  }
  return left == 0;
}

}  // namespace

std::optional<tessaro::WakeEventPair::Created> realCreateWakeUp(std::string& error) asm(
    "__real__ZN7tessaro13WakeEventPair6createERNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE");
std::optional<tessaro::WakeEventPair::Created> wrapCreateWakeUp(std::string& error) asm(
    "__wrap__ZN7tessaro13WakeEventPair6createERNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE");
void realBeginStructuralScope(LaneGate::StructuralScope* scope, LaneGate& gate) asm(
    "__real__ZN8LaneGate15StructuralScopeC1ERS_");
void wrapBeginStructuralScope(LaneGate::StructuralScope* scope, LaneGate& gate) asm(
    "__wrap__ZN8LaneGate15StructuralScopeC1ERS_");
std::optional<Message> realSendBlocking(tessaro::LaneMessenger* messenger, const Message& request, std::int32_t timeoutMs,
                                        const std::vector<int>& handles) asm(
    "__real__ZN7tessaro13LaneMessenger19sendMessageBlockingERKN4juce9ValueTreeEiRKSt6vectorIiSaIiEE");
std::optional<Message> wrapSendBlocking(tessaro::LaneMessenger* messenger, const Message& request, std::int32_t timeoutMs,
                                        const std::vector<int>& handles) asm(
    "__wrap__ZN7tessaro13LaneMessenger19sendMessageBlockingERKN4juce9ValueTreeEiRKSt6vectorIiSaIiEE");

// Fails as the real factory does once the process has run out of descriptors.
std::optional<tessaro::WakeEventPair::Created> wrapCreateWakeUp(std::string& error) {
  if (!takeTurn(wakeUpsBeforeFailure)) return realCreateWakeUp(error);
  error = tessaro::osErrorText("eventfd", EMFILE);
  return std::nullopt;
}

// A block that stays inside the gate for the whole of the change's wait.
void wrapBeginStructuralScope(LaneGate::StructuralScope* scope, LaneGate& gate) {
  if (!takeTurn(changesBeforeBusy)) {
    realBeginStructuralScope(scope, gate);
    return;
  }
  const LaneGate::ProcessingScope inside(gate);
  realBeginStructuralScope(scope, gate);
}

// The reattachment names a slot past the end of the new host's region.
std::optional<Message> wrapSendBlocking(tessaro::LaneMessenger* messenger, const Message& request, std::int32_t timeoutMs,
                                        const std::vector<int>& handles) {
  if (request.getType() != ch::attachSharedMemory || !bool(request.getProperty(ch::restoring)) ||
      !takeTurn(reattachmentsBeforeRefusal))
    return realSendBlocking(messenger, request, timeoutMs, handles);
  Message misdirected = request.createCopy();
  misdirected.setProperty(ch::slotIndex, 1000, nullptr);
  return realSendBlocking(messenger, misdirected, timeoutMs, handles);
}

namespace {

using tessaro::PluginHost;

const juce::Uuid kGainId("6a1e0000-0000-4000-8000-000000000001");
const juce::Uuid kSpareId("5ba2e000-0000-4000-8000-000000000002");

class InjectedLaneFaults : public ::testing::Test {
 protected:
  void TearDown() override { disarmFaults(); }
};

LoadPluginResult load(ClientConnection& lane, const juce::String& bundle, const juce::Uuid& id) {
  LoadPluginResult loaded = lane.loadPlugin(describeTestVst3(bundle), id);
  if (loaded.succeeded()) lane.enablePluginProcessing(id, true);
  return loaded;
}

TEST_F(InjectedLaneFaults, EachFaultGetsItsAnswerAndLineAndTheLanePlaysOn) {
  const juce::String noDescriptor = "eventfd failed (error " + juce::String(EMFILE) + ")";
  const juce::String unavailable = "The plugin host's audio path is unavailable: ";
  struct Fault {
    const char* name;
    // The plug-ins the lane holds before the fault, TsoGain first.
    juce::StringArray loaded;
    std::function<void()> arm;
    // Makes the fault and gives what the lane answered.
    std::function<juce::String(ClientConnection&, PluginHost&)> inject;
    juce::String answer;
    juce::String line;
  };
  // A restart whose restore fails is followed by another, which brings the lane back.
  const auto restart = [](ClientConnection& lane, PluginHost& host) {
    const std::int32_t pid = host.getPid();
    ::kill(pid, SIGKILL);
    const bool back = waitUntil(
        [&] { return host.getEpoch() == 3 && lane.getLaneState() == ClientConnection::Ready; }, 30000);
    return back ? juce::String() : "not restored, epoch " + juce::String(host.getEpoch());
  };
  const auto loadGain = [](ClientConnection& lane, PluginHost&) { return load(lane, "TsoGain", kGainId).errorMessage; };
  const auto loadSpare = [](ClientConnection& lane, PluginHost&) { return load(lane, "TsoSpare", kSpareId).errorMessage; };
  const Fault faults[] = {
      {"no wake-up for a lane's first plug-in", {}, [] { wakeUpsBeforeFailure = 0; }, loadGain,
       unavailable + noDescriptor, unavailable + noDescriptor},
      {"a block inside while a lane attaches", {}, [] { changesBeforeBusy = 0; }, loadGain,
       unavailable + "The lane stays busy, cannot attach it to the plugin host",
       unavailable + "The lane stays busy, cannot attach it to the plugin host"},
      {"a block inside while a loaded plug-in is tracked", {"TsoGain"}, [] { changesBeforeBusy = 0; }, loadSpare, "",
       "Cannot track the loaded plugin " + kSpareId.toDashedString() + ", the lane stays busy"},
      {"a block inside while a removed plug-in is forgotten", {"TsoGain", "TsoSpare"}, [] { changesBeforeBusy = 0; },
       [](ClientConnection& lane, PluginHost&) { return lane.removePlugin(kSpareId).errorMessage; }, "",
       "Cannot forget the removed plugin " + kSpareId.toDashedString() + ", the lane stays busy"},
      {"a block inside while the lane gives its slot back", {"TsoGain"}, [] { changesBeforeBusy = 1; },
       [](ClientConnection& lane, PluginHost&) { return lane.removePlugin(kGainId).errorMessage; }, "",
       "The lane stays busy, it keeps its plugin host slot"},
      {"no wake-up for the restarted host", {"TsoGain"}, [] { wakeUpsBeforeFailure = 0; }, restart, "",
       "Cannot make the lane's wake-up: " + noDescriptor},
      {"a block inside while the lane switches to the restarted host", {"TsoGain"}, [] { changesBeforeBusy = 0; },
       restart, "", "The lane stays busy, cannot switch it to the new plugin host"},
      {"the restarted host refuses the lane", {"TsoGain"}, [] { reattachmentsBeforeRefusal = 0; }, restart, "",
       "Cannot reattach the lane to the plugin host: Invalid lane slot"},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    const LogCapture log;
    PluginHost::Config config;
    config.hostPath = hostProgram().getFullPathName();
    config.idleExitMs = 0;
    config.maxLanes = 2;
    const auto host = std::make_shared<PluginHost>(config);
    juce::String error;
    ASSERT_TRUE(host->start(error)) << error;
    ClientConnection lane(host, "1");
    lane.setOfflineStallTimeout(5000);
    for (const juce::String& bundle : fault.loaded) {
      ASSERT_EQ(load(lane, bundle, bundle == "TsoGain" ? kGainId : kSpareId).errorMessage, "");
    }
    fault.arm();
    EXPECT_EQ(fault.inject(lane, *host), fault.answer);
    EXPECT_EQ(log.count(fault.line), 1);
    disarmFaults();
    // Whatever the fault left, the lane plays its gain plug-in (loaded again when it had gone) and
    // nothing else: a TsoSpare it could not track was never switched on.
    if (!lane.hasRecord(kGainId)) {
      ASSERT_EQ(load(lane, "TsoGain", kGainId).errorMessage, "");
    }
    AudioPlayheadDelay delay;
    EXPECT_TRUE(waitUntil([&] { return std::abs(blockThrough(lane, delay, true) - 0.5f) < 1e-6f; }));
  }
}

}  // namespace
