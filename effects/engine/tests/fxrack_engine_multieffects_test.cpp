// The engine's multi-effect operations on lanes with the own tsofx module: instance changes as
// structural changes of the lane, value changes and the listing as processing entries; and the
// external suite's costly presets, which close the lane only while they change it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "effects/engine/fxrack_engine.h"
#include "effects/foundation/settings/path_setting.h"
#include "effects/lanes/multieffect/tests/multi_effect_test_presets.h"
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

// A render thread processes the lane's blocks while the control thread loads and replaces presets of
// the external suite whose preset entry is costly to read, with DEBUG off and on: each change reads
// the entry only within its bounds (how long that takes is the benchmark's), the lane refuses blocks
// only while a change holds its gate, and it processes them again after each change.
TEST(EngineSuitePresets, CostlyPresetsCloseTheLaneOnlyWhileTheyChangeIt) {
  tessaro::multiEffectLibraryPath().set(multieffect_test::suiteFile());
  const juce::MemoryBlock wide = multieffect_test::widePreset(100000);
  const juce::MemoryBlock notJson = multieffect_test::zipOf({{"a.json", "not json"}});
  struct Case {
    const char* name;
    const juce::MemoryBlock& data;
    bool loadsWithDebug;
    const char* debugLine;
  };
  const Case cases[] = {
      {"an object of 100,000 members", wide, true,
       "MultiEffect preset name not read: an object of its preset entry holds more than 1024 members"},
      {"an entry of 255,000,000 bytes", multieffect_test::paddedPreset(), true,
       "MultiEffect preset name not read: its preset entry holds more than 4194304 bytes"},
      {"an entry that is not JSON", notJson, false, "Failed to parse MultiEffect preset JSON"}};
  FxrackEngine engine;
  const std::optional<juce::Uuid> id = engine.loadMultiEffect(2, multieffect_test::presetNamed("Start"), std::nullopt);
  ASSERT_TRUE(id.has_value());
  const LaneGate& gate = engine.getOrCreateFxrackInstance(2)->getLaneGate();

  // A block refused while no change was under way between its start and its end is one that a
  // change left the gate closed for.
  std::atomic<int> changesBegun{0};
  std::atomic<int> changesEnded{0};
  std::atomic<bool> done{false};
  std::atomic<int> processed{0};
  std::atomic<int> refusedOutsideChanges{0};
  std::thread render([&] {
    juce::AudioBuffer<float> block(2, 2048);
    while (!done.load()) {
      const int endedBefore = changesEnded.load();
      const int refusedBefore = gate.getRefusedEntries();
      block.clear();
      engine.processAudio(2, block, AudioPlayhead());
      if (gate.getRefusedEntries() == refusedBefore) {
        ++processed;
      } else if (changesBegun.load() == endedBefore) {
        ++refusedOutsideChanges;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // Each change begins once the lane is processing, and is followed by a block processed after it;
  // a lane left closed for good is given a minute.
  const auto processedOnce = [&processed](int before) {
    for (int wait = 0; wait < 60000 && processed.load() == before; ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return processed.load() > before;
  };
  EXPECT_TRUE(processedOnce(0));
  for (const tessaro::LogLevel level : {tessaro::LogLevel::Info, tessaro::LogLevel::Debug}) {
    const LogCapture log(level);
    const bool debug = level == tessaro::LogLevel::Debug;
    for (const Case& entry : cases) {
      SCOPED_TRACE(std::string(entry.name) + (debug ? ", DEBUG on" : ", DEBUG off"));
      const bool loads = !debug || entry.loadsWithDebug;
      const int linesBefore = log.count(entry.debugLine);
      ++changesBegun;
      EXPECT_EQ(engine.loadMultiEffect(2, entry.data, std::nullopt).has_value(), loads);
      EXPECT_EQ(engine.setMultiEffectPreset(2, *id, entry.data), loads);
      ++changesEnded;
      EXPECT_FALSE(gate.isStructuralChangePending());
      EXPECT_EQ(log.count(entry.debugLine) - linesBefore, debug ? 2 : 0);
      EXPECT_TRUE(processedOnce(processed.load()));
    }
  }
  done = true;
  render.join();
  EXPECT_EQ(refusedOutsideChanges.load(), 0);
  tessaro::multiEffectLibraryPath().set(juce::File());
}

}  // namespace
