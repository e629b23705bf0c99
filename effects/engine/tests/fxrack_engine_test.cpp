// A new effects engine and its reset.
#include <filesystem>

#include <gtest/gtest.h>

#include "effects/engine/fxrack_engine.h"

namespace {

int processThreadCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

TEST(FxrackEngine, StartsEmptyAndStartsNoThread) {
  const int before = processThreadCount();
  {
    FxrackEngine engine;
    EXPECT_EQ(processThreadCount(), before);
    EXPECT_EQ(engine.getLaneCount(), 0u);
    EXPECT_EQ(engine.getTotalLatency(), 0);
    EXPECT_FALSE(engine.hasPluginHost());
    EXPECT_FALSE(engine.isOfflineRender());
    EXPECT_TRUE(engine.hasMultiEffects());
    EXPECT_FALSE(engine.getLoopcloudPlugin().isLoaded());
    EXPECT_EQ(engine.getLoopcloudPlugin().getLogSuffix(), "");
    EXPECT_EQ(engine.getLoopcloudOutputGain().getCurrentValue(), 0.0f);
    EXPECT_EQ(engine.getLoopcloudOutputGain().getTargetValue(), 0.0f);
  }
  EXPECT_EQ(processThreadCount(), before);
}

TEST(FxrackEngine, ResetSetsTheLoopcloudGainToOneWithA44SampleRamp) {
  FxrackEngine engine;
  engine.reset();
  juce::SmoothedValue<float> gain = engine.getLoopcloudOutputGain();
  EXPECT_EQ(gain.getCurrentValue(), 1.0f);
  EXPECT_EQ(gain.getTargetValue(), 1.0f);
  // The next change of the gain ramps over 44 samples.
  gain.setTargetValue(0.0f);
  for (int i = 0; i < 43; ++i) gain.getNextValue();
  EXPECT_GT(gain.getCurrentValue(), 0.0f);
  EXPECT_EQ(gain.getNextValue(), 0.0f);
  EXPECT_EQ(engine.getLaneCount(), 0u);
  EXPECT_EQ(engine.getTotalLatency(), 0);
}

}  // namespace
