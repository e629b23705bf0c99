// The lane audio path on both sides counted by the real-time checker, with the real TsoGain bundle
// loaded: the engine's ring submitting, waiting for and collecting blocks, and the host's side taking
// the cells, pushing the playhead, running the plug-in group (the plug-in in its bypass) and handing
// the cells back, neither allocate nor wait on a lock. The hosted instance's own calls are not ours
// and are left out: through JUCE's VST3 hosting, TsoGain's processBlock allocates and takes locks,
// and so does setting one of its parameters.
#include <gtest/gtest.h>

#include "effects/foundation/process/shared_memory_region.h"
#include "effects/foundation/process/wake_event_pair.h"
#include "effects/lanes/tests/plugin_test_support.h"
#include "effects/pluginhost/host_lane_ring.h"
#include "effects/pluginhost/lane_ring.h"
#include "effects/pluginhost/server/plugin_group.h"
#include "testing/realtime/realtime_checker.h"

namespace {

using tso::testing::RealtimeChecker;
using tso::testing::RealtimeUsage;

bool noWait(void*, int) { return true; }

TEST(LaneAudioPath, NeitherSideAllocatesOrWaitsOnALockPerBlock) {
  std::string error;
  auto mapping = tessaro::SharedMemoryRegion::create(tessaro::regionSizeFor(1), error);
  ASSERT_TRUE(mapping) << error;
  const remote::Region region = tessaro::initSharedRegion(mapping->data(), mapping->size(), 1, 1);
  auto created = tessaro::WakeEventPair::create(error);
  ASSERT_TRUE(created);
  tessaro::WakeEventPair engineEvents = std::move(created->pair);
  auto hostEvents = tessaro::WakeEventPair::fromInherited(std::move(created->peerHandles), error);
  ASSERT_TRUE(hostEvents);

  LaneRing ring(region.slot(0), 1, &tessaro::WakeEventPair::wakePeer, &engineEvents);
  ring.setWaitForHost(&noWait, nullptr);
  ring.setCatchUpBudget(LaneRing::kCatchUpBudgetMs);
  ring.resetForEpoch(1);
  HostLaneRing host(region.slot(0), 1, &tessaro::WakeEventPair::wakePeer, &*hostEvents);

  LaneGate gate;
  PluginGroup group("1", &gate);
  const LoadPluginResult loaded = group.loadPlugin(describeTestVst3("TsoGain"), std::nullopt);
  ASSERT_TRUE(loaded.succeeded()) << loaded.errorMessage;
  AudioPlayheadDelay playheadDelay;
  tessaro::TransportRecord transport;
  transport.valid = 1;
  transport.bpm = 128.0;
  transport.isPlaying = 1;
  auto block = constantBlock(1.0f);

  for (std::int32_t n = 0; n < 12; ++n) {
    const bool counted = n >= 4;  // after the first blocks have settled every buffer
    transport.timeInSamples = n * 2048;
    RealtimeUsage engineUsage, hostUsage;
    {
      RealtimeChecker checker;
      RingResult result;
      ring.process(result, block, transport, n, false);
      engineUsage = checker.stop();
    }
    {
      RealtimeChecker checker;
      const int cells = host.collectReadyCells();
      for (int i = 0; i < cells; ++i) {
        BlockContext context;
        host.beginBlock(host.cellOrder(i), context);
        const LaneGate::ProcessingScope scope(gate);
        playheadDelay.pushBlock(context.transport, context.blockNumber);
        playheadDelay.accumulateLatency(context.transport.engineLatency);
        group.process(context.buffer, playheadDelay);
        host.completeCell(host.cellOrder(i), {tessaro::CellStatus::Processed, group.getLatency()});
      }
      if (host.popEvents() == 0) host.acknowledgeEvents();
      host.noteProgress();
      hostUsage = checker.stop();
    }
    if (!counted) continue;
    EXPECT_EQ(engineUsage, RealtimeUsage{}) << "engine, block " << n;
    EXPECT_EQ(hostUsage, RealtimeUsage{}) << "host, block " << n;
  }
}

}  // namespace
