// The engine's multi-effect operations on lanes with the own tsofx module: instance changes as
// structural changes of the lane, value changes and the listing as processing entries.
#include <gtest/gtest.h>

#include <string>

#include "effects/engine/fxrack_engine.h"
#include "effects/foundation/settings/path_setting.h"
#include "effects/playback/tests/log_capture.h"

namespace {

const std::string kHalf =
    R"({"format": "tsofx.preset", "formatVersion": 1, "id": "p", "name": "Half", "rack": {"chain": [{"id": "t", "type": "tso.trim", "params": {"level": -6.0206}}]}})";

juce::MemoryBlock preset() { return juce::MemoryBlock(kHalf.data(), kHalf.size()); }

class EngineMultiEffects : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                 .getChildFile("tso-engine-me-" + juce::String(juce::Random::getSystemRandom().nextInt64()));
    folder.createDirectory();
    tessaro::multiEffectLibraryPath().set(folder);
  }
  void TearDown() override {
    tessaro::multiEffectLibraryPath().set(juce::File());
    folder.deleteRecursively();
  }
  juce::File folder;
  FxrackEngine engine;
};

TEST_F(EngineMultiEffects, InstancesAreAddedSetAndRemovedThroughTheLane) {
  EXPECT_TRUE(engine.getMultiEffectInstances(4).empty());
  EXPECT_EQ(engine.getLaneCount(), 1u);
  const std::optional<juce::Uuid> id = engine.loadMultiEffect(4, preset(), std::nullopt);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(engine.getMultiEffectInstances(4), std::vector<juce::Uuid>{*id});
  MultiEffects::Parameters on{};
  on[8] = 1.0f;
  EXPECT_TRUE(engine.setMultiEffectParameters(4, *id, on));
  EXPECT_TRUE(engine.setMultiEffectSkipBypassed(4, *id, true));
  EXPECT_TRUE(engine.setMultiEffectPreset(4, *id, preset()));
  EXPECT_EQ(engine.getLatency(4), 221);
  EXPECT_TRUE(engine.removeMultiEffect(4, *id));
  EXPECT_FALSE(engine.removeMultiEffect(4, *id));
}

TEST_F(EngineMultiEffects, ABusyLaneRefusesChangesAndValuesFailAtOnceDuringAChange) {
  const juce::Uuid id = *engine.loadMultiEffect(1, preset(), std::nullopt);
  std::shared_ptr<Fxrack> lane = engine.getOrCreateFxrackInstance(1);
  engine.setStructuralChangeWait(std::chrono::milliseconds(10));
  {
    const LaneGate::ProcessingScope block(lane->getLaneGate());
    const LogCapture log;
    EXPECT_FALSE(engine.loadMultiEffect(1, preset(), std::nullopt).has_value());
    EXPECT_FALSE(engine.removeMultiEffect(1, id));
    EXPECT_FALSE(engine.setMultiEffectPreset(1, id, preset()));
    for (const char* line : {"loadMultiEffect: lane 1 stays busy", "removeMultiEffect: lane 1 stays busy",
                             "setMultiEffectPreset: lane 1 stays busy"})
      EXPECT_EQ(log.count(line), 1) << line;
  }
  EXPECT_EQ(engine.getMultiEffectInstances(1), std::vector<juce::Uuid>{id});

  ASSERT_TRUE(lane->getLaneGate().beginStructuralChange());
  EXPECT_FALSE(engine.setMultiEffectParameters(1, id, MultiEffects::Parameters{}));
  EXPECT_FALSE(engine.setMultiEffectSkipBypassed(1, id, true));
  EXPECT_TRUE(engine.getMultiEffectInstances(1).empty());
  lane->getLaneGate().endStructuralChange();
}

}  // namespace
