#pragma once
// The host's end of one attached lane: the lane's slot of the shared audio region and a real-time
// thread ("Plugin host lane") that takes the blocks the engine submits, in block order, applies the
// engine's parameter events and processing switches, runs the lane's plug-in group on each block in
// place and hands it back. While the lane restores, or a structural change holds its gate, blocks go
// back skipped and their events are kept (one per parameter, the newest value) for the next block
// that processes. The lane thread allocates nothing and waits at most 100 ms at a time.
#include <array>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <juce_core/juce_core.h>

#include "effects/foundation/process/owned_handle.h"
#include "effects/foundation/process/wake_event_pair.h"
#include "effects/lanes/latency/audio_playhead_delay.h"
#include "effects/pluginhost/host_lane_ring.h"
#include "effects/pluginhost/message.h"
#include "effects/pluginhost/server/plugin_group.h"
#include "effects/pluginhost/server/plugin_slot_record.h"

class LaneRunner {
 public:
  static constexpr int kMaxPendingEvents = 1024;
  static constexpr int kWaitMs = 100;
  // After a block the engine waits for (an offline render), the next one usually comes within
  // microseconds: the thread looks for it this long before it sleeps, saving the wake-up.
  static constexpr double kStreamSpinMicroseconds = 50.0;

  // From an "attachSharedMemory" request ("slotIndex", "epoch", "restoring") and its two event
  // descriptors; none, with the error set, for a slot outside the region or not exactly two events.
  static std::unique_ptr<LaneRunner> create(const Message& request, std::vector<tessaro::OwnedHandle> handles,
                                            remote::Region region, PluginGroup& group, LaneGate& gate,
                                            PluginSlotTable& slots, juce::String& error);
  // Stops and joins the lane thread, then removes the process hook from the group.
  ~LaneRunner();
  LaneRunner(const LaneRunner&) = delete;
  LaneRunner& operator=(const LaneRunner&) = delete;

  // The engine finished restoring the lane: blocks are processed again.
  void clearRestoring() noexcept { restoring.store(false); }
  bool isRestoring() const noexcept { return restoring.load(); }

 private:
  LaneRunner(tessaro::WakeEventPair events, tessaro::SharedRegionHeader* header, tessaro::LaneSlot* slot,
             std::uint32_t epoch, PluginGroup& group, LaneGate& gate, PluginSlotTable& slots, bool restoring);

  static void processHook(void* user, Plugin* plugin, int phase);
  void run();
  // Looks for the next submitted cell for kStreamSpinMicroseconds; true when one came.
  bool spinForNextCell() const noexcept;
  CellResult processBlock(BlockContext& context);
  void applyEvent(const tessaro::ParameterEvent& event);
  void applyPendingEvents();
  void applySwitches();
  void holdBack(const tessaro::ParameterEvent* events, int count);
  void handleStrayEvents();

  tessaro::WakeEventPair events;
  tessaro::SharedRegionHeader* const header;
  tessaro::LaneSlot* const slot;
  HostLaneRing ring;
  PluginGroup& group;
  LaneGate& gate;
  PluginSlotTable& slots;
  AudioPlayheadDelay playheadDelay;
  std::array<tessaro::ParameterEvent, kMaxPendingEvents> pendingEvents{};
  int pendingCount = 0;
  bool pendingReset = false;
  std::atomic<bool> restoring;
  std::atomic<bool> stop{false};
  std::thread thread;
};
