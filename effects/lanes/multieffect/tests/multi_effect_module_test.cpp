// The external multi-effect module against the test suite: loading the shared suite, instances,
// the cross-fades of switching, latency and the dry delays, parameters from other threads, skipped
// and background-processed bypassed instances, and zip presets with their refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "effects/lanes/multieffect/multi_effect_module.h"
#include "effects/lanes/multieffect/multi_effect_preset.h"
#include "effects/lanes/multieffect/tests/multi_effect_test_support.h"
#include "effects/playback/tests/log_capture.h"

using namespace multieffect_test;

namespace {

// Drives the external module against a test suite library whose control record notes the values,
// process calls and state bytes it receives and the objects still alive. The fixture opens the
// suite for a test, and its blocks continue one ramp signal, so an expected output sample follows
// from the block index, the latency and the gain. Tests compare that audio, the control record and
// the captured log lines. Modules of the process share one loaded suite, so they must be gone
// before the base tear-down counts live objects. Blocks of 2048 samples leave a long steady part
// before the 220-sample fade at their end.
constexpr int kBlock = 2048;

// Adds an opened module to the suite fixture. The audio block and the playhead delay are members
// because latency shows only across consecutive blocks.
class MultiEffectModuleTest : public SuiteTest {
 protected:
  // The base set-up resets the control record, so it has to run before the module creates anything
  // that the record counts.
  void SetUp() override {
    SuiteTest::SetUp();
    module = std::make_unique<MultiEffectModule>();
    ASSERT_TRUE(module->open(suiteFile()));
  }
  // The module goes first because the base tear-down expects no live component or controller. The
  // background switch is not held by the module, so it is turned off here; otherwise it would
  // carry over into the next test.
  void TearDown() override {
    module.reset();
    tessaro::setBackgroundBypassProcessing(false);
    SuiteTest::TearDown();
  }

  // A new instance switched off as a lane's set makes it, macro 0 at 0.25 (processed = half).
  MultiEffectModule::Instance* addInstance() {
    MultiEffectModule::Instance* instance = module->createInstance();
    if (instance != nullptr) {
      // Index 8 is the on/off value, sent to the suite as its bypass in slot 0. The macros follow
      // one slot later, so index 0 lands in slot 1 and index 3 in slot 4.
      module->setParameter(instance, 8, 0.0f);
      module->setParameter(instance, 0, 0.25f);
    }
    return instance;
  }

  // Feeds block number `index` of the ramp. Counting up from 0 gives a continuous signal: block 1
  // starts at sample 2048, so a delayed output can be compared with the end of block 0.
  void processBlock(int index) {
    // Sized again on each call because the ramp position is the index times the current block
    // size, and expected values assume kBlock.
    block.setSize(2, kBlock);
    fillBlock(block, index);
    AudioPlayhead playhead;
    // One playhead is pushed per block before the module runs, and process gets the same delay
    // object, whose latency some tests read back afterwards.
    playheadDelay.push(playhead);
    lastResult = module->process(block, playheadDelay);
  }

  std::unique_ptr<MultiEffectModule> module;
  juce::AudioBuffer<float> block{2, kBlock};
  AudioPlayheadDelay playheadDelay;
  bool lastResult = false;
};

// The second module is configured without ever opening a file, since the fixture's module already
// loaded the suite. Its open therefore succeeds even for a path that does not exist, and only logs
// that the work was done before.
TEST_F(MultiEffectModuleTest, OpensTheSuiteOnceForTheProcess) {
  const LogCapture log;
  MultiEffectModule second;
  EXPECT_TRUE(second.isConfigured());
  EXPECT_TRUE(second.open(juce::File("/nowhere/else.so")));
  EXPECT_EQ(log.count("Multi Effect module is already configured"), 1);
  EXPECT_NE(second.createInstance(), nullptr);
}

// Uses the plain suite fixture, because the module fixture would already have configured the
// process and the refusals could not be reached.
TEST_F(SuiteTest, OpenRefusalsAndTheFactoryReleasedWithTheLastModule) {
  { const LogCapture earlierLines; }
  {
    const LogCapture log;
    MultiEffectModule module;
    EXPECT_FALSE(module.open(juce::File("/nowhere/suite.so")));
    EXPECT_EQ(log.count("Failed to open MultiEffects module"), 1);
    // A real library that loads but has no plug-in factory, which reaches the second refusal
    // rather than the first.
    EXPECT_FALSE(module.open(juce::File("/lib/x86_64-linux-gnu/libm.so.6")));
    EXPECT_EQ(log.count("Failed to obtain factory for MultiEffects"), 1);
    // Both failed opens leave the module unconfigured, so it makes no instance, yet a later open
    // with the right file still succeeds.
    EXPECT_EQ(module.createInstance(), nullptr);
    EXPECT_EQ(log.count("Cannot create MultiEffect, factory was not configured correctly"), 1);
    EXPECT_TRUE(module.open(suiteFile()));
    EXPECT_EQ(log.count("Succesfully configured multi effect module"), 1);
    MultiEffectModule second;
    EXPECT_NE(second.createInstance(), nullptr);
  }
  // Two modules used the factory and it is released once, when the last of them goes. The record
  // can still be read because the fixture holds its own handle on the library.
  EXPECT_EQ(control->factoryReleases, 1);
  // A new module after the last one went starts unconfigured.
  MultiEffectModule later;
  EXPECT_FALSE(later.isConfigured());
}

TEST_F(MultiEffectModuleTest, NoInstancesLeaveTheBlockUnchanged) {
  processBlock(0);
  EXPECT_TRUE(lastResult);
  for (int i = 0; i < kBlock; ++i) ASSERT_FLOAT_EQ(block.getSample(0, i), expectedInput(0, i));
}

// Walks one instance through off, on, steady, off and steady again, one block per step. The fade
// occupies the last 220 samples, from 1828 on, so sample 300 shows the gain before it and the last
// sample the gain after it.
TEST_F(MultiEffectModuleTest, SwitchingCrossFadesAtTheEndOfTheBlock) {
  MultiEffectModule::Instance* instance = addInstance();
  ASSERT_NE(instance, nullptr);
  const int start = kBlock - 220;
  struct Step {
    float enable;  // negative: unchanged
    float before;  // gain of the processed signal before the fade
    float after;   // at the block's last sample
    double bypassSent;
  };
  // Switching off takes two blocks for the suite: in block 3 the bypass is still sent as 0,
  // because the fade-out needs the processed signal, and only block 4 sends 1. Switching on sends
  // 0 at once, in block 1.
  const Step steps[] = {
      {-1, 0.0f, 0.0f, 1.0}, {1, 0.0f, 1.0f, 0.0}, {-1, 1.0f, 1.0f, 0.0},
      {0, 1.0f, 0.0f, 0.0},  {-1, 0.0f, 0.0f, 1.0},
  };
  int index = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(index);
    // A negative value sends nothing, which tests that the state reached by the previous step
    // holds.
    if (step.enable >= 0) module->setParameter(instance, 8, step.enable);
    processBlock(index);
    ASSERT_TRUE(lastResult);
    EXPECT_DOUBLE_EQ(control->lastValues[0], step.bypassSent);
    const int n = index * kBlock;
    for (int c = 0; c < 2; ++c) {
      // Before the fade: unprocessed or half (macro 0 at 0.25); the fade-in block's input was
      // ramped from silence over its first 220 samples before the suite saw it.
      const float early = step.enable == 1 ? 0.0f : expectedInput(c, n + 300) * (1.0f - 0.5f * step.before);
      if (step.enable != 1) {
        EXPECT_NEAR(block.getSample(c, 300), early, 1e-5f);
      }
      // The last sample is 219 steps into a fade of 220, so the fade is not quite complete.
      // Switching on gives 219/220 = 0.995, and the expected output is the input times 1 - 0.5 *
      // 0.995 = 0.502.
      const float mixed = step.before + (step.after - step.before) * float(kBlock - 1 - start) / 220.0f;
      EXPECT_NEAR(block.getSample(c, kBlock - 1), expectedInput(c, n + kBlock - 1) * (1.0f - 0.5f * mixed), 1e-4f);
    }
    ++index;
  }
}

// A block of 100 samples cannot hold the 220-sample fade that switching on asks for. The module
// still reports success and logs the case once.
TEST_F(MultiEffectModuleTest, ShortBlocksOfATransitionPassProcessedUnmixed) {
  MultiEffectModule::Instance* instance = addInstance();
  module->setParameter(instance, 8, 1.0f);
  const LogCapture log;
  block.setSize(2, 100);
  fillBlock(block, 0);
  playheadDelay.push(AudioPlayhead());
  EXPECT_TRUE(module->process(block, playheadDelay));
  EXPECT_EQ(log.count("numSamples is to high"), 1);
}

// The suite's latency is set before each instance is made, which gives the two instances 100 and
// 50 samples. Both are off, so the output must be the plain input, 150 samples late.
TEST_F(MultiEffectModuleTest, LatenciesAddUpAndBypassedInstancesDelayByTheirSum) {
  control->latency = 100;
  addInstance();
  control->latency = 50;
  addInstance();
  EXPECT_EQ(module->updateLatency(), 150);
  // Two blocks are needed, because the first begins with the delay's empty stretch. In the second,
  // sample 0 must equal input sample 2048 - 150 = 1898, from the block before.
  for (int index = 0; index < 2; ++index) {
    processBlock(index);
    ASSERT_TRUE(lastResult);
  }
  EXPECT_EQ(playheadDelay.getLatency(), 150);
  for (int i = 0; i < kBlock; i += 97)
    ASSERT_NEAR(block.getSample(1, i), expectedInput(1, kBlock + i - 150), 1e-6f) << i;
}

// The on/off value counts as on for anything tested above 0, here 0.25. The bypass sent must then
// be exactly 0, not 0.75, or the suite and the instance's own flag could disagree from block to
// block.
TEST_F(MultiEffectModuleTest, EnableValuesUpToAHalfSwitchOnWithoutFlappingTheBypass) {
  MultiEffectModule::Instance* instance = addInstance();
  module->setParameter(instance, 8, 0.25f);
  EXPECT_TRUE(instance->isEnabled);
  EXPECT_DOUBLE_EQ(instance->controller->getParamNormalized(427), 0.0);
  const LogCapture log;
  for (int index = 0; index < 6; ++index) processBlock(index);
  EXPECT_EQ(log.count("isEnabled is out of sync"), 0);
  // Looks at each bypass value the suite recorded, not just the last one, so a single wrong block
  // in between would show.
  for (int block = 0; block < control->bypassCount; ++block) EXPECT_DOUBLE_EQ(control->bypassHistory[block], 0.0);
  module->setParameter(instance, 8, 0.0f);
  EXPECT_FALSE(instance->isEnabled);
  EXPECT_DOUBLE_EQ(instance->controller->getParamNormalized(427), 1.0);
}

// A call from another thread is accepted but does not touch the controller, which still reads 0.5.
// The value waits in slot 4 until the next block carries it to the suite.
TEST_F(MultiEffectModuleTest, ParametersFromOtherThreadsTravelWithTheNextBlock) {
  MultiEffectModule::Instance* instance = addInstance();
  bool accepted = false;
  // Joined at once, so the test reads the pending value only after the other thread has finished
  // writing.
  std::thread([&] { accepted = module->setParameter(instance, 3, 0.9f); }).join();
  EXPECT_TRUE(accepted);
  EXPECT_DOUBLE_EQ(instance->controller->getParamNormalized(65), 0.5);
  ASSERT_TRUE(instance->pendingValues[4].has_value());
  processBlock(0);
  EXPECT_NEAR(control->lastValues[4], 0.9, 1e-6);
  // The owner's own call replaces the pending value.
  EXPECT_TRUE(module->setParameter(instance, 3, 0.1f));
  EXPECT_FALSE(instance->pendingValues[4].has_value());
  processBlock(1);
  EXPECT_NEAR(control->lastValues[4], 0.1, 1e-6);
  // Indices run from 0 to 8, so 9 is the first one refused.
  EXPECT_FALSE(module->setParameter(instance, 9, 0.1f));
  EXPECT_FALSE(module->setParameter(nullptr, 0, 0.1f));
}

// A refusal by the suite shows twice: as the false result of process and as one log line.
TEST_F(MultiEffectModuleTest, AFailedInstanceIsReportedAndTheBlockGoesOn) {
  addInstance();
  control->refuseProcess = 1;
  const LogCapture log;
  processBlock(0);
  EXPECT_FALSE(lastResult);
  EXPECT_EQ(log.count("Failed to process a multi effect instance (0)"), 1);
}

// With skipping on, a switched-off instance is not run at all, but its 64 samples of delay must
// stay, or the lane would shift in time whenever an instance is switched. In the second block,
// sample 0 is input sample 2048 - 64 = 1984.
TEST_F(MultiEffectModuleTest, SkippedBypassedInstancesOnlyDelay) {
  control->latency = 64;
  MultiEffectModule::Instance* instance = addInstance();
  EXPECT_TRUE(module->setSkipBypassed(instance, true));
  EXPECT_FALSE(module->setSkipBypassed(nullptr, true));
  processBlock(0);
  processBlock(1);
  EXPECT_EQ(control->processCalls, 0);
  EXPECT_EQ(playheadDelay.getLatency(), 64);
  for (int i = 0; i < kBlock; i += 101) ASSERT_NEAR(block.getSample(0, i), expectedInput(0, kBlock + i - 64), 1e-6f);
  // Switched on, it is processed again.
  module->setParameter(instance, 8, 1.0f);
  processBlock(2);
  EXPECT_EQ(control->processCalls, 1);
}

// While all three instances are off, their processing is posted as a job and the block only gets
// the summed delay of 3 * 32 = 96 samples. Switching one on brings all of them back into the
// process call.
TEST_F(MultiEffectModuleTest, BypassedInstancesRunInTheBackgroundWhenAsked) {
  control->latency = 32;
  for (int i = 0; i < 3; ++i) addInstance();
  tessaro::setBackgroundBypassProcessing(true);
  processBlock(0);
  processBlock(1);
  ASSERT_TRUE(lastResult);
  EXPECT_EQ(module->updateLatency(), 96);
  for (int i = 0; i < kBlock; i += 89) ASSERT_NEAR(block.getSample(0, i), expectedInput(0, kBlock + i - 96), 1e-6f);
  module->resetProcessing();  // waits for the posted job
  // Three instances times two blocks. Read before the wait above, the count could still be short
  // of jobs that had not finished.
  EXPECT_EQ(control->processCalls, 6);
  // One instance switched on: the foreground path again.
  module->setParameter(module->getInstances()[1].get(), 8, 1.0f);
  const int before = control->processCalls;
  processBlock(2);
  // No wait comes before this count, so it holds only if all three instances ran inside process
  // itself, including the two still off.
  EXPECT_EQ(control->processCalls, before + 3);
}

// Needs no suite, since the archive check works on the bytes alone. Each case is expected to stop
// at its own log line, which also pins which check refuses it.
TEST(MultiEffectPreset, RefusesDataThatIsNoPresetArchive) {
  juce::MemoryBlock upperCase = zipOf({{"preset.JSON", "{}"}});
  juce::MemoryBlock huge = zipOf({{"preset.json", "{}"}});
  // Declares 268435457 unpacked bytes in the central directory.
  {
    auto* bytes = static_cast<unsigned char*>(huge.getData());
    // Searches for the signature of a central directory entry, whose fixed part is 46 bytes long;
    // the bound keeps the writes below inside the archive.
    for (std::size_t at = 0; at + 46 <= huge.getSize(); ++at)
      if (bytes[at] == 0x50 && bytes[at + 1] == 0x4b && bytes[at + 2] == 0x01 && bytes[at + 3] == 0x02) {
        // One byte more than 256 MiB, written low byte first as 01 00 00 10 at offset 24, the
        // entry's unpacked size. Only the declared size is changed, so the refusal comes without
        // unpacking anything.
        const std::uint32_t size = 268435457u;
        for (int k = 0; k < 4; ++k) bytes[at + 24 + std::size_t(k)] = std::uint8_t(size >> (8 * k));
      }
  }
  const std::string notZip = "PK not really";
  struct Case {
    const char* name;
    juce::MemoryBlock data;
    const char* logged;
  };
  const Case cases[] = {
      {"empty", juce::MemoryBlock(), "MultiEffect preset rejected, invalid size: 0"},
      {"too large", juce::MemoryBlock(67108865, true), "MultiEffect preset rejected, invalid size: 67108865"},
      {"not a zip", juce::MemoryBlock(notZip.data(), notZip.size()), "MultiEffect preset is not a valid ZipFile"},
      {"upper-case extension", upperCase, "MultiEffect preset does not contain a .json preset entry"},
      {"unpacks too large", huge, "MultiEffect preset rejected, uncompressed size too large: 268435457"},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.name);
    const LogCapture log;
    EXPECT_FALSE(isValidPresetData(entry.data));
    EXPECT_EQ(log.count(entry.logged), 1);
  }
  // An ordinary preset must pass, or a check that refused everything would satisfy the cases
  // above.
  EXPECT_TRUE(isValidPresetData(presetNamed("x")));
}

TEST_F(MultiEffectModuleTest, PresetsWhoseEntryNamesAreNotUtf8AreRefusedBeforeJuceReadsThem) {
  const std::string json = R"({"preset": {"name": "Cellar"}})";
  struct Case {
    const char* name;
    juce::MemoryBlock data;
    const char* logged;
  };
  // The replaced bytes have the same length as the placeholder characters, so the archive's
  // offsets stay right and the name is its only defect. The second case has a good preset entry
  // beside the bad name, which shows that other entries' names count too.
  const Case cases[] = {
      {"overlong slash in the preset entry", withNameBytes(zipOf({{"a__.json", json}}), "__", "\xC0\xAF"),
       "MultiEffect preset rejected, an entry name is not UTF-8 text: a\\xc0\\xaf.json"},
      {"three-byte overlong in another entry",
       withNameBytes(zipOf({{"preset.json", json}, {"b___.txt", "x"}}), "___", "\xE0\x80\xAF"),
       "MultiEffect preset rejected, an entry name is not UTF-8 text: b\\xe0\\x80\\xaf.txt"},
      {"surrogate", withNameBytes(zipOf({{"c___.json", json}}), "___", "\xED\xA0\x80"),
       "MultiEffect preset rejected, an entry name is not UTF-8 text: c\\xed\\xa0\\x80.json"},
  };
  MultiEffectModule::Instance* instance = addInstance();
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.name);
    {
      const LogCapture log;
      EXPECT_FALSE(isValidPresetData(entry.data));
      EXPECT_EQ(log.count(entry.logged), 1);
    }
    {
      const LogCapture log;
      EXPECT_FALSE(readMultiEffectPresetName(entry.data).has_value());
      EXPECT_EQ(log.count(entry.logged), 1);
    }
    EXPECT_FALSE(module->loadPreset(instance, entry.data));
    // Still 0 from the reset in set-up: the refusal came before any state was handed to the suite.
    EXPECT_EQ(control->stateStreamSize, 0);
  }
  // Names in canonical UTF-8 beyond ASCII still load.
  const juce::MemoryBlock accented = zipOf({{"pr\xC3\xA9set.json", json}});
  ASSERT_TRUE(module->loadPreset(instance, accented));
  EXPECT_EQ(instance->presetName, "Cellar");
  // The stream adds 9 bytes to the archive: 4 for the version, 4 for the length and 1 closing
  // null.
  EXPECT_EQ(control->stateStreamSize, int(accented.getSize()) + 9);
}

TEST_F(MultiEffectModuleTest, PresetsReachTheSuiteWholeAndClearPendingValues) {
  MultiEffectModule::Instance* instance = addInstance();
  // Leaves a pending value behind, as a call from another thread does. Loading the preset must
  // drop it, or the next block would overwrite the preset's own setting.
  std::thread([&] { module->setParameter(instance, 2, 0.7f); }).join();
  const juce::MemoryBlock preset = presetNamed("Warm Hall");
  {
    const LogCapture log(tessaro::LogLevel::Debug);
    ASSERT_TRUE(module->loadPreset(instance, preset));
    EXPECT_EQ(log.count("MultiEffect preset loaded successfully: Warm Hall"), 1);
  }
  EXPECT_EQ(instance->presetName, "Warm Hall");
  EXPECT_EQ(control->stateStreamSize, int(preset.getSize()) + 9);
  // The archive starts after the 8 bytes of version and length.
  EXPECT_EQ(std::memcmp(control->stateHead + 8, preset.getData(), 8), 0);
  for (const auto& pending : instance->pendingValues) EXPECT_FALSE(pending.has_value());

  // With DEBUG on, a preset entry that is not a JSON object does not reach the suite.
  {
    const LogCapture log(tessaro::LogLevel::Debug);
    // Set back to 0 because the preset loaded above left its size here; a 0 at the end then proves
    // that none of these reached the suite.
    control->stateStreamSize = 0;
    EXPECT_FALSE(module->loadPreset(instance, zipOf({{"a.json", "not json"}})));
    EXPECT_FALSE(module->loadPreset(instance, zipOf({{"a.json", "[1, 2]"}})));
    // Nested past the guard's limit: JUCE's recursive parser would follow it off the stack.
    EXPECT_FALSE(module->loadPreset(instance, zipOf({{"a.json", std::string(1 << 20, '[')}})));
    EXPECT_EQ(log.count("Failed to parse MultiEffect preset JSON"), 3);
    EXPECT_FALSE(module->loadPreset(instance, zipOf({{"a.json", ""}})));
    EXPECT_EQ(log.count("Failed to read MultiEffect preset string"), 1);
    EXPECT_EQ(control->stateStreamSize, 0);
  }
  EXPECT_EQ(instance->presetName, "Warm Hall");

  // The preset entry is read as text: behind a byte-order mark, and refused in a form that is not
  // canonical UTF-8 (JUCE would keep it and misread every later copy of the name).
  {
    const LogCapture log;
    // The two bytes are an overlong form of the letter l, which canonical UTF-8 writes as one
    // byte.
    EXPECT_FALSE(module->loadPreset(instance, presetNamed("Cold Ha\xC1\xAC")));
    EXPECT_EQ(log.count("MultiEffect preset rejected, its preset entry is not UTF-8 text"), 1);
    EXPECT_EQ(instance->presetName, "Warm Hall");
    ASSERT_TRUE(module->loadPreset(instance, zipOf({{"preset.json", "\xEF\xBB\xBF{\"preset\": {\"name\": \"B\xC3\xB6\"}}"}})));
    EXPECT_EQ(instance->presetName, juce::String(juce::CharPointer_UTF8("B\xC3\xB6")));
    // A number past JUCE's integer range, which its parser would accumulate with an overflow, reads.
    ASSERT_TRUE(module->loadPreset(instance, zipOf({{"p.json", R"({"preset": {"name": "Long"}, "n": 55555555555555555555})"}})));
    EXPECT_EQ(instance->presetName, "Long");
    // Brings the name back to "Warm Hall", so that the refusals below can show it unchanged.
    ASSERT_TRUE(module->loadPreset(instance, preset));
  }

  // Now the suite itself refuses, after the host's checks have passed; the name must change only
  // once the suite has accepted.
  control->refuseState = 1;
  EXPECT_FALSE(module->loadPreset(instance, presetNamed("Other")));
  EXPECT_EQ(instance->presetName, "Warm Hall");
  EXPECT_FALSE(module->loadPreset(nullptr, preset));
  EXPECT_FALSE(module->loadPreset(instance, juce::File("/nowhere/preset.zip")));
}

// The preset entry is read only for the name in the DEBUG log: with DEBUG off every preset that the
// archive check accepts reaches the suite byte for byte, however costly its entry would be to read;
// with DEBUG on the entry is read within bounds, and one past them loads without its name.
TEST_F(MultiEffectModuleTest, PresetEntriesAreReadOnlyForTheDebugLogAndWithinBounds) {
  // The data is held by reference to avoid copying large archives; the blocks referred to outlive
  // the table.
  struct Case {
    const char* name;
    const juce::MemoryBlock& data;
    bool loadsWithDebug;
    const char* debugLine;
  };
  const juce::MemoryBlock wide = widePreset(100000);
  const juce::MemoryBlock notJson = zipOf({{"a.json", "not json"}});
  const Case cases[] = {
      {"an object of 100,000 members", wide, true,
       "MultiEffect preset name not read: an object of its preset entry holds more than 1024 members"},
      {"an entry of 255,000,000 bytes", paddedPreset(), true,
       "MultiEffect preset name not read: its preset entry holds more than 4194304 bytes"},
      {"an entry that is not JSON", notJson, false, "Failed to parse MultiEffect preset JSON"},
  };
  MultiEffectModule::Instance* instance = addInstance();
  for (const Case& entry : cases) {
    for (const tessaro::LogLevel level : {tessaro::LogLevel::Info, tessaro::LogLevel::Debug}) {
      const bool debug = level == tessaro::LogLevel::Debug;
      SCOPED_TRACE(std::string(entry.name) + (debug ? ", DEBUG on" : ", DEBUG off"));
      {
        // Loads a known name with DEBUG on, since only then is a name read. Its own scope ends
        // this capture before the one at the tested level begins.
        const LogCapture naming(tessaro::LogLevel::Debug);
        ASSERT_TRUE(module->loadPreset(instance, presetNamed("Before")));
      }
      // Cleared so that the size and hash below can only come from the load under test.
      control->stateStreamSize = 0;
      control->stateHash = 0;
      const LogCapture log(level);
      const bool loaded = module->loadPreset(instance, entry.data);
      // With DEBUG off even the entry that is not JSON loads, because nothing looks inside it.
      // With DEBUG on it is the one case refused.
      EXPECT_EQ(loaded, !debug || entry.loadsWithDebug);
      if (loaded) {
        EXPECT_EQ(control->stateStreamSize, int(entry.data.getSize()) + 9);
        // The hash covers version, length, archive and closing null, so a single altered byte
        // would show where the size alone would not.
        EXPECT_EQ(control->stateHash, stateHashOf(entry.data));
      } else {
        EXPECT_EQ(control->stateStreamSize, 0);
      }
      EXPECT_EQ(log.count(entry.debugLine), debug ? 1 : 0);
      EXPECT_EQ(log.count("MultiEffect preset loaded successfully: "), debug && loaded ? 1 : 0);
      // Without DEBUG the name is not read; with it, a name past the bounds is not known.
      EXPECT_EQ(instance->presetName, !debug || !loaded ? "Before" : "");
    }
  }
}

// Removing the middle instance must close the gap without reordering, because instances run in
// this order. The live count shows that the suite's component is released along with the instance.
TEST_F(MultiEffectModuleTest, RemovesInstancesKeepingTheOthersInOrder) {
  MultiEffectModule::Instance* first = addInstance();
  MultiEffectModule::Instance* second = addInstance();
  MultiEffectModule::Instance* third = addInstance();
  EXPECT_TRUE(module->removeInstance(second));
  EXPECT_FALSE(module->removeInstance(second));
  ASSERT_EQ(module->instanceCount(), 2u);
  EXPECT_EQ(module->getInstances()[0].get(), first);
  EXPECT_EQ(module->getInstances()[1].get(), third);
  EXPECT_EQ(control->liveComponents, 2);
  module->clear();
  EXPECT_EQ(control->liveComponents, 0);
}

}  // namespace
