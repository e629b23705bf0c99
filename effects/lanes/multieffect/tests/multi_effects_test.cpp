// A lane's set of multi-effect instances: the module its path chooses, ids and their refusals, new
// instances switched off with their preset, and the operations that name an id.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "effects/lanes/multieffect/multi_effects.h"
#include "effects/lanes/multieffect/tests/multi_effect_test_support.h"
#include "effects/playback/tests/log_capture.h"
#include "testing/realtime/realtime_checker.h"

using namespace multieffect_test;

namespace {

// Exercises the id-keyed set above the two modules: a folder selects the tsofx module, and the
// suite file or an unusable path selects the external one. The suite tests load presets under
// fresh or given ids, run blocks through the set, and compare the suite's control record, the log
// and the remaining ids. A refused load must leave neither an id nor a component behind. The set
// has to be destroyed before the base tear-down, which expects no live suite objects.
const std::string kTsoFxPreset =
    R"({"format": "tsofx.preset", "formatVersion": 1, "id": "p", "name": "Half", "rack": {"chain": [{"id": "t", "type": "tso.trim", "params": {"level": -6.0206}}]}})";

// Owns a folder in the system's temporary directory for one test and deletes it with its contents
// afterwards. The random number in its name keeps runs at the same time apart.
class TempFolder {
 public:
  TempFolder()
      : folder(juce::File::getSpecialLocation(juce::File::tempDirectory)
                   .getChildFile("tso-multieffects-" + juce::String(juce::Random::getSystemRandom().nextInt64()))) {
    folder.createDirectory();
  }
  ~TempFolder() { folder.deleteRecursively(); }
  const juce::File folder;
};

// An empty folder is enough to select the tsofx module. The folder is declared before the effects,
// so it is deleted only after they are gone.
TEST(MultiEffects, AFolderChoosesTheOwnModule) {
  const TempFolder assets;
  MultiEffects effects(assets.folder);
  EXPECT_TRUE(effects.isInitialized());
  EXPECT_TRUE(effects.usesTsoFxModule());
  const std::optional<juce::Uuid> id =
      effects.loadInstance(juce::MemoryBlock(kTsoFxPreset.data(), kTsoFxPreset.size()));
  ASSERT_TRUE(id.has_value());
  EXPECT_TRUE(effects.setSkipBypassed(*id, true));
  // The instance is new, hence off, and told to skip its processing, yet its latency still counts.
  EXPECT_EQ(effects.getLatency(), 221);
  EXPECT_TRUE(effects.removeInstance(*id));
}

// Covers no path at all and a path that cannot be opened. Both select the external module, which
// stays unconfigured, so loading fails when the instance is created and no id may be recorded.
TEST(MultiEffects, WithoutASuiteNoInstanceIsRecorded) {
  for (const std::optional<juce::File>& path :
       {std::optional<juce::File>(), std::optional<juce::File>(juce::File("/nowhere/suite.so"))}) {
    // A module of the process may still hold the suite from an earlier test of this program.
    if (MultiEffectModule().isConfigured()) GTEST_SKIP() << "the suite is configured in this process";
    const LogCapture log;
    MultiEffects effects(path);
    EXPECT_FALSE(effects.isInitialized());
    EXPECT_FALSE(effects.usesTsoFxModule());
    EXPECT_FALSE(effects.loadInstance(presetNamed("x")).has_value());
    EXPECT_EQ(log.count("Cannot create MultiEffect, factory was not configured correctly"), 1);
    EXPECT_TRUE(effects.getInstanceIds().empty());
  }
}

// Builds the set on the suite file, which selects the external module. The effects are destroyed
// before the base tear-down so that its count of live objects can reach zero.
class MultiEffectsTest : public SuiteTest {
 protected:
  void SetUp() override {
    SuiteTest::SetUp();
    effects = std::make_unique<MultiEffects>(suiteFile());
    ASSERT_TRUE(effects->isInitialized());
  }
  void TearDown() override {
    effects.reset();
    SuiteTest::TearDown();
  }
  std::unique_ptr<MultiEffects> effects;
};

// Four generated ids and one given id. Generated ids come in no particular order, so the list is
// sorted before comparing: the set lists by id, not by creation.
TEST_F(MultiEffectsTest, IdsAreFreshOrGivenAndListedInIdOrder) {
  std::vector<juce::Uuid> made;
  for (int i = 0; i < 4; ++i) {
    const std::optional<juce::Uuid> id = effects->loadInstance(presetNamed("p"));
    ASSERT_TRUE(id.has_value());
    made.push_back(*id);
  }
  const juce::Uuid given("00000000-0000-4000-8000-000000000001");
  ASSERT_EQ(effects->loadInstance(presetNamed("p"), given), given);
  made.push_back(given);
  {
    const LogCapture log;
    // The same id a second time is refused and the first instance stays. The count of 5 components
    // below shows that the attempt left nothing behind.
    EXPECT_FALSE(effects->loadInstance(presetNamed("p"), given).has_value());
    EXPECT_EQ(log.count("Cannot add instance, there is already a multi effect with id " + given.toDashedString()), 1);
  }
  std::sort(made.begin(), made.end());
  EXPECT_EQ(effects->getInstanceIds(), made);
  EXPECT_EQ(control->liveComponents, 5);
}

TEST_F(MultiEffectsTest, NewInstancesStartOffWithTheirPresetAndARefusedPresetMakesNone) {
  const std::optional<juce::Uuid> id = effects->loadInstance(presetNamed("First"));
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(control->stateStreamSize, int(presetNamed("First").getSize()) + 9);

  // Off: processed blocks leave the input as it was and send the bypass parameter at 1.
  juce::AudioBuffer<float> block(2, 2048);
  fillBlock(block, 0);
  AudioPlayheadDelay playheadDelay;
  playheadDelay.push(AudioPlayhead());
  effects->process(block, playheadDelay);
  EXPECT_DOUBLE_EQ(control->lastValues[0], 1.0);
  for (int i = 0; i < 2048; i += 64) ASSERT_FLOAT_EQ(block.getSample(0, i), expectedInput(0, i));

  // Only the filled entries are sent. This switches the instance on and sets macro 0, leaving the
  // other seven as they were.
  MultiEffects::Parameters on{};
  on[8] = 1.0f;
  on[0] = 0.25f;
  EXPECT_TRUE(effects->setParameters(*id, on));
  // A set with no values is accepted and changes nothing, which the 0 and 0.25 read after the next
  // block confirm.
  EXPECT_TRUE(effects->setParameters(*id, MultiEffects::Parameters{}));
  fillBlock(block, 1);
  playheadDelay.push(AudioPlayhead());
  effects->process(block, playheadDelay);
  EXPECT_DOUBLE_EQ(control->lastValues[0], 0.0);
  EXPECT_DOUBLE_EQ(control->lastValues[1], 0.25);

  // A refused preset leaves no instance behind, and says why: what the host's checks found, or that
  // the suite refused it.
  const juce::MemoryBlock whole = presetNamed("Cut");
  struct Case {
    const char* name;
    juce::MemoryBlock data;
    bool suiteRefuses;
    const char* rejection;
  };
  const Case cases[] = {
      {"truncated archive", juce::MemoryBlock(whole.getData(), whole.getSize() / 2), false,
       "MultiEffect preset is not a valid ZipFile"},
      {"entry name not UTF-8",
       withNameBytes(zipOf({{"a__.json", R"({"preset": {"name": "Cellar"}})"}}), "__", "\xC0\xAF"), false,
       "MultiEffect preset rejected, an entry name is not UTF-8 text: a\\xc0\\xaf.json"},
      {"empty", juce::MemoryBlock(), false, "MultiEffect preset rejected, invalid size: 0"},
      {"refused by the suite", presetNamed("Refused"), true, "The multi-effect suite did not take the preset"},
  };
  // A default-made Uuid is a new random id. All refused loads use this same one: had any of them
  // kept it, the next would fail as a taken id, with a different log line.
  const juce::Uuid wanted;
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.name);
    const LogCapture log;
    control->refuseState = entry.suiteRefuses ? 1 : 0;
    juce::String rejection;
    EXPECT_FALSE(effects->loadInstance(entry.data, wanted, &rejection).has_value());
    // Switched back at once, so that the suite's refusal applies to this case alone.
    control->refuseState = 0;
    EXPECT_EQ(log.count("Failed to load initial preset for new multi effect with id " + wanted.toDashedString()), 1);
    EXPECT_EQ(rejection, juce::String(entry.rejection));
    // Only the instance named "First" remains.
    EXPECT_EQ(effects->getInstanceIds().size(), 1u);
  }
  EXPECT_TRUE(effects->loadInstance(presetNamed("Again"), wanted).has_value());
}

// Refused with a line naming the id; the two that the lane's render thread calls (parameters and
// skip-bypassed) allocate nothing for it, since the render may still name an instance just removed.
TEST_F(MultiEffectsTest, OperationsOnAnUnknownIdAreRefused) {
  // A freshly generated id, which no instance has.
  const juce::Uuid unknown;
  const juce::String text = unknown.toDashedString();
  const LogCapture log;
  EXPECT_FALSE(effects->removeInstance(unknown));
  EXPECT_FALSE(effects->setPreset(unknown, presetNamed("p")));
  {
    // Watches just the two calls made on the render thread, up to stop(). The other two operations
    // stay outside because they may allocate for their log lines.
    tso::testing::RealtimeChecker checker;
    EXPECT_FALSE(effects->setParameters(unknown, MultiEffects::Parameters{}));
    EXPECT_FALSE(effects->setSkipBypassed(unknown, true));
    EXPECT_EQ(checker.stop(), tso::testing::RealtimeUsage{});
  }
  // Each refusal must give its line exactly once. The two render-thread calls have separate rate
  // limits, so the line for parameters does not hold back the one for skip-bypassed a moment
  // later.
  for (const juce::String& expected :
       {"Cannot remove instance, multi effect with id " + text + " does not exist",
        "Cannot set preset, multi effect with id " + text + " does not exist",
        "Cannot set parameters, multi effect with id " + text + " does not exist",
        "Cannot set skip-bypassed, multi effect with id " + text + " does not exist"})
    EXPECT_EQ(log.count(expected), 1) << expected;
}

TEST_F(MultiEffectsTest, PresetsRemovalAndClearing) {
  const juce::Uuid first = *effects->loadInstance(presetNamed("a"));
  const juce::Uuid second = *effects->loadInstance(presetNamed("b"));
  EXPECT_TRUE(effects->setPreset(first, presetNamed("c")));
  {
    const LogCapture log;
    // An archive without a .json entry. Unlike a refused first load, this keeps the instance,
    // which is why removing it below still succeeds.
    EXPECT_FALSE(effects->setPreset(first, zipOf({{"a.txt", "x"}})));
    EXPECT_EQ(log.count("Failed to load preset for multi effect with id " + first.toDashedString()), 1);
  }
  EXPECT_TRUE(effects->setSkipBypassed(second, true));
  EXPECT_TRUE(effects->removeInstance(first));
  EXPECT_EQ(effects->getInstanceIds(), std::vector<juce::Uuid>{second});
  // Removal also frees the suite's component, not just the id.
  EXPECT_EQ(control->liveComponents, 1);
  // Empties the set while the object lives on, so the components must be gone before the
  // destructor runs.
  effects->clear();
  EXPECT_TRUE(effects->getInstanceIds().empty());
  EXPECT_EQ(control->liveComponents, 0);
}

}  // namespace
