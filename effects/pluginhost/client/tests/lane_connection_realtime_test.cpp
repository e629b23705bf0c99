// A lane connection's blocks counted by the real-time checker, with TsoGain in the real host program:
// process (the ring gate, the parameter push into the event ring, the ring itself and the outcome
// counters) neither allocates nor waits on a lock, also while parameter values are pending.
#include <gtest/gtest.h>

#include "effects/lanes/tests/plugin_test_support.h"
#include "effects/pluginhost/client/client_connection.h"
#include "testing/realtime/realtime_checker.h"

namespace {

using tso::testing::RealtimeChecker;
using tso::testing::RealtimeUsage;

TEST(LaneConnectionAudioPath, ProcessNeitherAllocatesNorWaitsOnALock) {
  tessaro::PluginHost::Config config;
  config.hostPath = juce::File(juce::String(std::getenv("TSO_OUT_DIR"))).getChildFile("Tessaro Plugin Host").getFullPathName();
  config.maxLanes = 1;
  config.idleExitMs = 0;
  auto host = std::make_shared<tessaro::PluginHost>(config);
  juce::String error;
  ASSERT_TRUE(host->start(error)) << error;
  ClientConnection lane(host, "1");
  const LoadPluginResult loaded = lane.loadPlugin(describeTestVst3("TsoGain"), juce::Uuid());
  ASSERT_TRUE(loaded.succeeded()) << loaded.errorMessage;
  ASSERT_TRUE(lane.enablePluginProcessing(*loaded.pluginId, true).succeeded());
  AudioPlayheadDelay playheadDelay;
  juce::AudioBuffer<float> block;
  for (int n = 0; n < 16; ++n) {
    block = constantBlock(1.0f);
    // Set on the engine's thread; pushed by the block.
    lane.setParameter(*loaded.pluginId, "gain", 0.25f + 0.01f * float(n));
    playheadDelay.push(AudioPlayhead());
    RealtimeUsage usage;
    {
      RealtimeChecker checker;
      lane.process(block, playheadDelay);
      usage = checker.stop();
    }
    if (n >= 4) {  // after the first blocks have settled every buffer
      EXPECT_EQ(usage, RealtimeUsage{}) << "block " << n;
    }
  }
  // Wet, with one of the last values set (which block's depends on the host's timing).
  EXPECT_GE(block.getSample(0, 2047), 0.25f + 0.01f * 13.0f - 1e-4f);
  EXPECT_LE(block.getSample(0, 2047), 0.25f + 0.01f * 15.0f + 1e-4f);
}

}  // namespace
