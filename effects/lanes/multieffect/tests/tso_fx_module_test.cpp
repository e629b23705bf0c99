// The library's own multi-effect module: preset loading and its refusals, the nine macros, racks in
// series on the lane's buffer with the playhead each of them lies behind, latency, and assets looked
// up in the module's folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "effects/lanes/multieffect/tso_fx_module.h"
#include "effects/playback/tests/log_capture.h"
#include "effects/presets/preset_compiler.h"
#include "platform/os/processes/child_process.h"
#include "testing/realtime/realtime_checker.h"

namespace {

// Frames in each test buffer, and the block size referenceRack prepares for. It is longer than the
// 442 samples two racks in series delay by, so what one block leaves behind comes out wholly
// within the next.
constexpr int kBlock = 2048;
// A NaN is unequal even to itself, so the macro test has to check for it with std::isnan.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Name, chain and rest are pasted in as raw JSON, without escaping, so a caller can pass escapes
// or broken parts on purpose. Rest holds further top-level members and gets its comma here. The
// two controls are the ones the macro test reads back from the rack as indexes 0 and 1.
std::string preset(const std::string& name, const std::string& chain, const std::string& rest = "") {
  return R"({"format": "tsofx.preset", "formatVersion": 1, "id": "p", "name": ")" + name +
         R"(", "controls": [{"id": "amount", "role": "amount"}, {"id": "tone", "role": "color"}], "rack": {"chain": [)" +
         chain + "]}" + (rest.empty() ? "" : ", " + rest) + "}";
}

// A trim at -6.0206 dB: half the level.
const std::string kHalf = preset("Half", R"({"id": "t", "type": "tso.trim", "params": {"level": -6.0206}})");

// Copies exactly text.size() bytes without a terminating zero, so the size limit is tested against
// the string's own length.
juce::MemoryBlock bytes(const std::string& text) { return juce::MemoryBlock(text.data(), text.size()); }

// A folder with a random name that lives as long as the object. The tests declare it before their
// module, so it is deleted only after the module is gone.
class TempFolder {
 public:
  TempFolder()
      : folder(juce::File::getSpecialLocation(juce::File::tempDirectory)
                   .getChildFile("tso-multieffect-" + juce::String(juce::Random::getSystemRandom().nextInt64()))) {
    folder.createDirectory();
  }
  ~TempFolder() { folder.deleteRecursively(); }
  const juce::File folder;
};

// Gives the sample position and the beat that belongs to it at 44,100 Hz, the rate referenceRack
// prepares for. Sample 44100 at 120 BPM is 44100 / 44100 * 120 / 60 = beat 2.
AudioPlayhead playheadAt(std::int64_t samples, double bpm = 120.0) {
  AudioPlayhead playhead;
  playhead.position.setTimeInSamples(samples);
  playhead.position.setPpqPosition(double(samples) / 44100.0 * bpm / 60.0);
  playhead.position.setBpm(bpm);
  playhead.position.setIsPlaying(true);
  return playhead;
}

// The signal is asked for the absolute sample number, so consecutive blocks join into one unbroken
// signal: block 2, frame 5 of a 2048-frame buffer is sample 4101. All channels get the same
// values.
void fill(juce::AudioBuffer<float>& buffer, int block, float (*signal)(int)) {
  for (int c = 0; c < buffer.getNumChannels(); ++c)
    for (int i = 0; i < buffer.getNumSamples(); ++i) buffer.setSample(c, i, signal(block * buffer.getNumSamples() + i));
}

// Swings between -0.25 and 0.75 with a period of about 628 samples. Neighbouring samples differ,
// so a wrong delay shows up as a wrong value.
float tone(int n) { return 0.25f + 0.5f * std::sin(float(n) * 0.01f); }
// A constant input makes the output equal to the gain.
float one(int) { return 1.0f; }

// A rack prepared as the module prepares its racks, switched on.
std::unique_ptr<tso::Rack> referenceRack(const std::string& text) {
  std::unique_ptr<tso::Rack> rack = tso::compilePreset(text.data(), text.size(), {}).rack;
  // 5 ms at 44,100 Hz is 220.5 samples, which the racks round up to the 221 expected throughout
  // these tests.
  rack->setGlobalLatencyMs(5.0);
  rack->prepare(44100.0, kBlock);
  rack->setEngaged(true);
  rack->reset();
  return rack;
}

// A load has to be all or nothing: after each refusal the rack pointer, the name and the latency
// must be those of the preset loaded first.
TEST(TsoFxModule, RefusesDataThatIsNoPresetAndKeepsTheRunningRack) {
  const TempFolder assets;
  TsoFxModule module(assets.folder);
  TsoFxModule::Instance* instance = module.createInstance();
  ASSERT_TRUE(module.loadPreset(instance, bytes(kHalf)));
  // Kept only to compare addresses; the instance still owns the rack.
  const tso::Rack* running = instance->rack.get();

  std::string oversized = kHalf;
  // The padding is blanks behind a valid preset, so the size alone can be the reason for the
  // refusal. The limit of 4194304 bytes plus one is the 4194305 in the expected line.
  oversized.resize(TsoFxModule::kMaxPresetBytes + 1, ' ');
  // A limiter of 5 ms look-ahead needs 221 samples, 4.86 ms with its true-peak stage 222.
  const std::string tooLate = preset("Late", R"({"id": "l", "type": "tso.limiter", "params": {"lookahead_ms": 4.86}})");
  struct Case {
    std::string data;
    std::string line;
  };
  // The cases go from the size, through the opening brace, the JSON syntax and the preset's
  // fields, to the latency. Expected lines that end in a colon and a blank are only the start of
  // the message, since count also finds parts of a line.
  const Case cases[] = {
      {"", "TSO FX preset rejected, invalid size: 0"},
      {oversized, "TSO FX preset rejected, invalid size: 4194305"},
      {"\xEF\xBB\xBF" + kHalf, "TSO FX preset rejected, data is not a .tsofx.json preset"},
      {"[" + kHalf + "]", "TSO FX preset rejected, data is not a .tsofx.json preset"},
      {" \t\r\n\v\f ", "TSO FX preset rejected, data is not a .tsofx.json preset"},
      {"{\"format\": ", "TSO FX preset rejected: invalid JSON: "},
      {R"({"format": "tsofx.preset", "formatVersion": 2, "id": "p", "name": "", "rack": {}})",
       "TSO FX preset rejected: formatVersion: "},
      {preset("Bad", R"({"id": "t", "type": "tso.trim", "params": {"level": 13}})"),
       "TSO FX preset rejected: rack.chain[0].params.level: "},
      {tooLate,
       "TSO FX preset rejected: the preset needs 222 samples (5.03 ms) of latency, more than the global latency of "
       "221 samples (5.01 ms); lower look-ahead/oversampling or raise the global latency"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A new capture for each case, so that the count of 1 cannot include lines of the case before.
    const LogCapture log;
    EXPECT_FALSE(module.loadPreset(instance, bytes(c.data)));
    EXPECT_EQ(log.count("[TsoFxModule::loadPreset] " + juce::String(c.line)), 1);
    EXPECT_EQ(instance->rack.get(), running);
    EXPECT_EQ(instance->name, "Half");
    EXPECT_EQ(module.getLatency(), 221);
  }

  // The kept rack still halves the signal.
  AudioPlayheadDelay delay;
  juce::AudioBuffer<float> buffer(2, kBlock);
  // Index 8 is the on/off switch. Without it the rack would only delay the signal and the check
  // for half the level would fail.
  module.setParameter(instance, 8, 1.0f);
  // Three blocks leave the fade after switching on enough time to end before the last sample is
  // checked.
  for (int block = 0; block < 3; ++block) {
    fill(buffer, block, one);
    delay.push(playheadAt(block * kBlock));
    module.process(buffer, delay);
  }
  EXPECT_NEAR(buffer.getSample(1, kBlock - 1), 0.5f, 1e-4f);

  // The same bytes load into the module's own instance, so it is the unknown instance that gets
  // refused here.
  TsoFxModule::Instance stranger;
  EXPECT_FALSE(module.loadPreset(&stranger, bytes(kHalf)));
}

TEST(TsoFxModule, AcceptsBlanksBeforeTheBraceUpToFourMebibytes) {
  const TempFolder assets;
  TsoFxModule module(assets.folder);
  TsoFxModule::Instance* instance = module.createInstance();

  // Without the true-peak stage a look-ahead of 5 ms needs just the 221 samples that are allowed,
  // so the upper bound itself is accepted.
  const std::string limiter =
      preset("Limit", R"({"id": "l", "type": "tso.limiter", "params": {"lookahead_ms": 5, "true_peak": 0}})");
  // JSON knows only blank, tab, carriage return and line feed as white space. The vertical tab and
  // form feed have to be accepted in front of the brace all the same.
  EXPECT_TRUE(module.loadPreset(instance, bytes(" \t\r\n\v\f" + limiter)));
  EXPECT_EQ(instance->name, "Limit");
  EXPECT_EQ(module.getLatency(), 221);

  // Fills up with leading blanks to exactly kMaxPresetBytes. The limit is inclusive: this size
  // loads, and one byte more is refused in the test above.
  const std::string largest = std::string(TsoFxModule::kMaxPresetBytes - kHalf.size(), ' ') + kHalf;
  ASSERT_EQ(largest.size(), TsoFxModule::kMaxPresetBytes);
  EXPECT_TRUE(module.loadPreset(instance, bytes(largest)));
  EXPECT_EQ(instance->name, "Half");
  EXPECT_EQ(module.getLatency(), 221);
}

// Members as JUCE's parser would read them one by one, each compared with all before it: a preset of
// 200,000 members is refused at once, and one of 4 MiB of members within the bounds loads.
TEST(TsoFxModule, ReadsPresetsOfManyMembersUpToFourMebibytes) {
  const TempFolder assets;
  TsoFxModule module(assets.folder);
  TsoFxModule::Instance* instance = module.createInstance();
  // Builds an object of count members with distinct names m0, m1 and so on, so no member can be
  // dropped as a duplicate.
  const auto object = [](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += (i ? ", \"m" : "\"m") + std::to_string(i) + "\": 0";
    return "{" + text + "}";
  };
  // About 2.8 million bytes, well below the size limit, so the number of members has to be what
  // refuses it.
  const std::string wide = "{" + object(200000).substr(1, std::string::npos);
  std::string within;
  // Each object has 1024 members, the most allowed, and takes 11178 bytes. The loop stops once
  // fewer than two objects' worth of room is left; the last one added still leaves over 11,000
  // bytes for the preset around them.
  while (within.size() < TsoFxModule::kMaxPresetBytes - 2 * object(1024).size())
    within += (within.empty() ? "" : ", ") + object(1024);
  const std::string largest =
      preset("Many", R"({"id": "t", "type": "tso.trim", "params": {"level": -6.0206}})", "\"provenance\": [" + within + "]");
  // Both bounds guard the test itself: the preset must be small enough to be accepted and large
  // enough to count as a preset of nearly 4 MiB.
  ASSERT_LE(largest.size(), TsoFxModule::kMaxPresetBytes);
  ASSERT_GT(largest.size(), TsoFxModule::kMaxPresetBytes - 2 * object(1024).size());
  {
    const LogCapture log;
    EXPECT_FALSE(module.loadPreset(instance, bytes(wide)));
    EXPECT_EQ(log.count("[TsoFxModule::loadPreset] TSO FX preset rejected: invalid JSON: an object holds more than "
                        "1024 members"),
              1);
  }
  EXPECT_TRUE(module.loadPreset(instance, bytes(largest)));
  EXPECT_EQ(instance->name, "Many");
}

// The name is logged after JSON decoding, so escapes arrive as the characters they stand for, and
// an empty name still gets its pair of quotes.
TEST(TsoFxModule, LogsTheLoadedPresetsNameInQuotes) {
  const TempFolder assets;
  TsoFxModule module(assets.folder);
  TsoFxModule::Instance* instance = module.createInstance();
  struct Case {
    std::string name;  // as JSON text
    juce::String line;
  };
  const Case cases[] = {
      {"Warm Echo", "TSO FX preset loaded successfully: \"Warm Echo\""},
      {"", "TSO FX preset loaded successfully: \"\""},
      {R"(\"Quoted\")", "TSO FX preset loaded successfully: \"Quoted\""},
      {R"(\u00c9t\u00e9)", juce::String::fromUTF8("TSO FX preset loaded successfully: \"\xC3\x89t\xC3\xA9\"")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The capture is opened at Debug level, unlike in the refusal tests, which use its default.
    const LogCapture log(tessaro::LogLevel::Debug);
    ASSERT_TRUE(module.loadPreset(instance, bytes(preset(c.name, R"({"id": "t", "type": "tso.trim"})"))));
    const juce::StringArray lines = log.lines();
    // The end of the line is compared instead of using count, which would also accept text behind
    // the closing quote.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const juce::String& line) { return line.endsWith("[TsoFxModule::loadPreset] " + c.line); }),
              1)
        << lines.joinIntoString("\n");
  }
}

TEST(TsoFxModule, MacrosReachTheRackAndOutliveItsPresets) {
  const TempFolder assets;
  TsoFxModule module(assets.folder);
  TsoFxModule::Instance* instance = module.createInstance();

  // Before any preset: kept as given, applied at load without a glide.
  EXPECT_TRUE(module.setParameter(instance, 0, 0.7f));
  // Out of range on purpose: the instance keeps 1.5, while the rack works with 1.0.
  EXPECT_TRUE(module.setParameter(instance, 1, 1.5f));
  // The preset declares only two controls, yet an index beyond them is accepted and must not
  // disturb the load.
  EXPECT_TRUE(module.setParameter(instance, 5, 0.25f));
  ASSERT_TRUE(module.loadPreset(instance, bytes(kHalf)));
  EXPECT_EQ(instance->macroValues[1], 1.5f);
  EXPECT_EQ(instance->rack->controls().glided(0), 0.7f);
  EXPECT_EQ(instance->rack->controls().glided(1), 1.0f);
  // A macro that was never set stays empty, which tells it apart from one set to 0.
  EXPECT_FALSE(instance->macroValues[2].has_value());
  EXPECT_FALSE(instance->rack->engaged());

  // A NaN is kept by the instance and ignored by the rack; the next rack starts at its own default.
  EXPECT_TRUE(module.setParameter(instance, 0, kNaN));
  EXPECT_TRUE(std::isnan(*instance->macroValues[0]));
  EXPECT_EQ(instance->rack->controls().value(0), 0.7f);
  ASSERT_TRUE(module.loadPreset(instance, bytes(kHalf)));
  // The default is read from a freshly compiled rack, so the test does not depend on its number.
  EXPECT_EQ(instance->rack->controls().glided(0), referenceRack(kHalf)->controls().glided(0));
  // The stored 1.5 is applied to the new rack too and limited once more.
  EXPECT_EQ(instance->rack->controls().glided(1), 1.0f);

  struct Switch {
    float value;
    bool on;
  };
  // The switch is on for any value above 0, however small. A NaN fails that comparison and so
  // means off.
  for (const Switch s : {Switch{0.0001f, true}, Switch{0.0f, false}, Switch{1.0f, true}, Switch{-1.0f, false},
                         Switch{2.0f, true}, Switch{kNaN, false}}) {
    SCOPED_TRACE(s.value);
    EXPECT_TRUE(module.setParameter(instance, 8, s.value));
    EXPECT_EQ(instance->enabled, s.on);
    EXPECT_EQ(instance->rack->engaged(), s.on);
  }
  // The last case left the switch off, so it is set again before checking that a newly loaded rack
  // takes over the on state.
  module.setParameter(instance, 8, 1.0f);
  ASSERT_TRUE(module.loadPreset(instance, bytes(kHalf)));
  EXPECT_TRUE(instance->rack->engaged());

  // Valid indexes run from 0 to 8: nine is the first one past the end, and a negative one must not
  // reach the array either.
  for (const int index : {9, -1, 1000}) {
    const LogCapture log;
    EXPECT_FALSE(module.setParameter(instance, index, 0.5f));
    EXPECT_EQ(log.count("[TsoFxModule::setParameter] Invalid TSO FX parameter index " + juce::String(index)), 1);
  }
  TsoFxModule::Instance stranger;
  EXPECT_FALSE(module.setParameter(&stranger, 0, 0.5f));
  // A refused call must not have written to the foreign instance.
  EXPECT_FALSE(stranger.macroValues[0].has_value());
}

// Switching off must not change the latency, otherwise the lane would shift in time. The bypassed
// rack therefore delays its input just as the active one does.
TEST(TsoFxModule, AFreshInstanceRunsBypassedUntilSwitchedOn) {
  const TempFolder assets;
  TsoFxModule module(assets.folder);
  TsoFxModule::Instance* instance = module.createInstance();
  ASSERT_TRUE(module.loadPreset(instance, bytes(kHalf)));

  AudioPlayheadDelay delay;
  juce::AudioBuffer<float> buffer(2, kBlock);
  std::vector<float> heard;
  // Blocks 0 to 2 run bypassed, block 3 is the first one switched on, blocks 3 and 4 are left
  // unchecked for the fade, and block 5 must have settled.
  for (int block = 0; block < 6; ++block) {
    if (block == 3) {
      EXPECT_TRUE(module.setParameter(instance, 8, 1.0f));
    }
    fill(buffer, block, tone);
    delay.push(playheadAt(block * kBlock));
    EXPECT_TRUE(module.process(buffer, delay));
    heard.insert(heard.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + kBlock);
  }
  // Off: the input delayed by the rack's latency; on, once faded in: half of it.
  for (int i = 0; i < 3 * kBlock; ++i) ASSERT_NEAR(heard[std::size_t(i)], i < 221 ? 0.0f : tone(i - 221), 1e-6f) << i;
  for (int i = 5 * kBlock; i < 6 * kBlock; ++i) ASSERT_NEAR(heard[std::size_t(i)], 0.5f * tone(i - 221), 1e-4f) << i;

  // A cleared block gets the delayed end of the last one, and no longer claims to be silent.
  buffer.clear();
  delay.push(playheadAt(6 * kBlock));
  module.process(buffer, delay);
  EXPECT_FALSE(buffer.hasBeenCleared());
  // Output sample 0 of block 6 is input sample 6 * 2048 - 221 = 12067. From index 221 on the
  // output comes from the cleared block and must be exactly zero.
  EXPECT_NEAR(buffer.getSample(0, 0), 0.5f * tone(6 * kBlock - 221), 1e-4f);
  EXPECT_EQ(buffer.getSample(0, 221), 0.0f);
}

// The second rack's input is already 221 samples old, so it must be given the beat from 221
// samples earlier. Two reference racks, one with that shift and one without, show that the module
// applies it.
TEST(TsoFxModule, RacksRunInSeriesEachBehindTheLatencyBeforeIt) {
  const TempFolder assets;
  TsoFxModule module(assets.folder);
  AudioPlayheadDelay delay;
  juce::AudioBuffer<float> buffer(2, kBlock);

  // Without a rack the buffer stays as it is.
  fill(buffer, 0, tone);
  delay.push(playheadAt(0));
  EXPECT_TRUE(module.process(buffer, delay));
  EXPECT_EQ(module.getLatency(), 0);
  // An instance without a preset has no rack: it adds no latency and leaves the buffer alone.
  TsoFxModule::Instance* first = module.createInstance();
  EXPECT_TRUE(module.process(buffer, delay));
  EXPECT_EQ(module.getLatency(), 0);
  EXPECT_EQ(delay.getLatency(), 0);
  for (int i = 0; i < kBlock; ++i) ASSERT_EQ(buffer.getSample(1, i), tone(i));

  // A trim that a beat LFO moves hears where in the beat its input lies.
  const std::string wobble =
      preset("Wobble", R"({"id": "t", "type": "tso.trim"})",
             R"("modulators": [{"id": "w", "type": "beatLfo", "cycleBeats": 0.25, "shape": "triangle", "depth": 1}],
                "mappings": [{"src": "w", "dst": "t.level", "to": -24}])");
  TsoFxModule::Instance* second = module.createInstance();
  module.setParameter(first, 8, 1.0f);
  module.setParameter(second, 8, 1.0f);
  ASSERT_TRUE(module.loadPreset(first, bytes(kHalf)));
  EXPECT_EQ(module.getLatency(), 221);
  ASSERT_TRUE(module.loadPreset(second, bytes(wobble)));
  EXPECT_EQ(module.getLatency(), 442);

  std::unique_ptr<tso::Rack> half = referenceRack(kHalf);
  std::unique_ptr<tso::Rack> behind = referenceRack(wobble);
  std::unique_ptr<tso::Rack> unshifted = referenceRack(wobble);
  juce::AudioBuffer<float> expected(2, kBlock), wrong(2, kBlock);
  float largestError = 0.0f, largestShift = 0.0f;
  const std::int64_t start = 3 * 44100;
  delay.reset();
  // A playhead one block before the start gives the delay a past to look back into. The first
  // measured block needs positions up to 442 samples old, and 2048 are there.
  delay.push(playheadAt(start - kBlock));
  for (int block = 0; block < 8; ++block) {
    const std::int64_t at = start + block * kBlock;
    // 120 BPM are two beats per second, so the start at three seconds is beat 6.
    const double beat = double(at) / 44100.0 * 2.0;
    fill(buffer, block, tone);
    fill(expected, block, tone);
    delay.push(playheadAt(at));
    module.process(buffer, delay);
    // After process the delay stands behind the whole chain, 221 samples for each of the two
    // racks.
    EXPECT_EQ(delay.getLatency(), 442);

    half->process(expected.getArrayOfWritePointers(), 2, kBlock, tso::Transport{44100.0, 120.0, beat, true});
    // Copied after the first trim and before the second, because the racks work in place and both
    // second racks need the same input.
    wrong.makeCopyOf(expected);
    // 221 samples are about 0.01 beat, or 4% of the LFO's cycle of 0.25 beat.
    behind->process(expected.getArrayOfWritePointers(), 2, kBlock,
                    tso::Transport{44100.0, 120.0, beat - 221.0 / 44100.0 * 2.0, true});
    unshifted->process(wrong.getArrayOfWritePointers(), 2, kBlock, tso::Transport{44100.0, 120.0, beat, true});
    for (int i = 0; i < kBlock; ++i) {
      largestError = std::max(largestError, std::fabs(buffer.getSample(0, i) - expected.getSample(0, i)));
      largestShift = std::max(largestShift, std::fabs(wrong.getSample(0, i) - expected.getSample(0, i)));
    }
  }
  EXPECT_LT(largestError, 1e-5f);
  // Guards the check above it: if the shift made no audible difference, a module that ignored it
  // would pass as well.
  EXPECT_GT(largestShift, 1e-2f);

  // A position without tempo or beat is read as 120 BPM at beat 0, stopped.
  std::unique_ptr<tso::Rack> still = referenceRack(wobble);
  // With the first instance gone, the second has no latency before it, and the reset brings its
  // rack back to the state of a fresh one. Hence the reference gets beat 0 unshifted and the
  // samples can be compared exactly.
  module.removeInstance(first);
  module.resetProcessing();
  for (int block = 0; block < 2; ++block) {
    fill(buffer, block, tone);
    fill(expected, block, tone);
    delay.push(AudioPlayhead());
    module.process(buffer, delay);
    still->process(expected.getArrayOfWritePointers(), 2, kBlock, tso::Transport{44100.0, 120.0, 0.0, false});
    for (int i = 0; i < kBlock; ++i) {
      ASSERT_EQ(buffer.getSample(0, i), expected.getSample(0, i)) << block << " " << i;
    }
  }
}

TEST(TsoFxModule, ProcessesWithoutAllocatingOrLocking) {
  const TempFolder assets;
  TsoFxModule module(assets.folder);
  for (int i = 0; i < 2; ++i) {
    TsoFxModule::Instance* instance = module.createInstance();
    module.setParameter(instance, 8, 1.0f);
    module.setParameter(instance, 0, 0.3f);
    ASSERT_TRUE(module.loadPreset(instance, bytes(kHalf)));
  }
  AudioPlayheadDelay delay;
  juce::AudioBuffer<float> buffer(2, kBlock);
  fill(buffer, 0, tone);
  delay.push(playheadAt(0));
  // One block is processed before measuring, so that work done only on the first call does not
  // count.
  module.process(buffer, delay);
  // An instance without a rack is made before the checker starts, since creating it may allocate.
  // It brings the path of setting a macro without a rack into the measurement.
  TsoFxModule::Instance* last = module.createInstance();
  // Measures from its construction to stop(), so the loop holds only calls that the audio thread
  // may make.
  tso::testing::RealtimeChecker checker;
  for (int block = 1; block < 4; ++block) {
    delay.push(playheadAt(block * kBlock));
    module.setParameter(last, 0, 0.1f * float(block));
    module.process(buffer, delay);
  }
  EXPECT_EQ(checker.stop(), tso::testing::RealtimeUsage{});
}

// Setting macros and processing must be able to run at the same time. What is heard depends on how
// the threads interleave, so the samples are only checked for being finite.
TEST(TsoFxModule, MacrosChangeWhileAnotherThreadProcesses) {
  const TempFolder assets;
  TsoFxModule module(assets.folder);
  TsoFxModule::Instance* instance = module.createInstance();
  ASSERT_TRUE(module.loadPreset(instance, bytes(kHalf)));
  std::atomic<bool> done{false};
  std::thread setter([&] {
    for (int round = 0; !done.load(); ++round) {
      // Nine indexes and seven values from 0 to 1 share no factor, so every pairing comes up
      // within 63 rounds, including the switch at index 8 going on and off during processing.
      module.setParameter(instance, round % 9, float(round % 7) / 6.0f);
      std::this_thread::yield();
    }
  });
  AudioPlayheadDelay delay;
  juce::AudioBuffer<float> buffer(2, kBlock);
  for (int block = 0; block < 40; ++block) {
    fill(buffer, block, tone);
    delay.push(playheadAt(block * kBlock));
    module.process(buffer, delay);
    for (int i = 0; i < kBlock; ++i) ASSERT_TRUE(std::isfinite(buffer.getSample(0, i)));
  }
  done = true;
  // Joined before the instance is used again, so the switch set next is the last value written and
  // the final check has one possible outcome.
  setter.join();
  module.setParameter(instance, 8, 1.0f);
  EXPECT_TRUE(instance->rack->engaged());
}

TEST(TsoFxModule, InstancesComeAndGoInOrder) {
  const TempFolder assets;
  TsoFxModule module(assets.folder);
  TsoFxModule::Instance* a = module.createInstance();
  TsoFxModule::Instance* b = module.createInstance();
  TsoFxModule::Instance* c = module.createInstance();
  EXPECT_EQ(module.instanceCount(), 3u);
  ASSERT_TRUE(module.loadPreset(a, bytes(kHalf)));
  ASSERT_TRUE(module.loadPreset(c, bytes(kHalf)));
  // Only a and c have a rack; b between them adds nothing, so the sum is 2 * 221.
  EXPECT_EQ(module.getLatency(), 442);

  EXPECT_TRUE(module.removeInstance(a));
  // The pointer no longer belongs to an instance, and a second removal must be refused rather than
  // take out another one.
  EXPECT_FALSE(module.removeInstance(a));
  EXPECT_EQ(module.instanceCount(), 2u);
  EXPECT_EQ(module.getLatency(), 221);
  // The others keep their place and state.
  EXPECT_TRUE(module.setParameter(b, 3, 0.5f));
  EXPECT_TRUE(module.loadPreset(b, bytes(kHalf)));
  EXPECT_EQ(module.getLatency(), 442);

  // A reset clears every rack's delay lines: silence in, silence out.
  AudioPlayheadDelay delay;
  juce::AudioBuffer<float> buffer(2, kBlock);
  module.setParameter(b, 8, 1.0f);
  module.setParameter(c, 8, 1.0f);
  fill(buffer, 0, one);
  delay.push(playheadAt(0));
  module.process(buffer, delay);
  // Without the reset, the ones from the block before would still come out of the delay lines
  // during the first 442 samples.
  EXPECT_TRUE(module.resetProcessing());
  buffer.clear();
  delay.push(playheadAt(kBlock));
  module.process(buffer, delay);
  EXPECT_EQ(buffer.getMagnitude(0, kBlock), 0.0f);

  module.clear();
  EXPECT_EQ(module.instanceCount(), 0u);
  EXPECT_EQ(module.getLatency(), 0);
  // clear removes the instances as well as their racks, so the old pointer is now unknown.
  EXPECT_FALSE(module.removeInstance(b));
}

// A short impulse response made by the ffmpeg CLI.
void makeImpulse(const juce::File& file) {
  tessaro::platform::os::ChildProcessOptions options;
  options.executable = "/usr/bin/ffmpeg";
  // The sine source has no end of its own; atrim stops it after 256 samples, about 5.8 ms. The
  // -nostdin option keeps ffmpeg from reading the test's input, and -y from asking before it
  // overwrites.
  options.arguments = {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                       "sine=frequency=440:sample_rate=44100", "-af", "atrim=end_sample=256",
                       file.getFullPathName().toStdString()};
  // Waits for ffmpeg to end, so the file is complete before a preset refers to it.
  ASSERT_EQ(tessaro::platform::os::ChildProcess::spawn(options).wait().code, 0);
}

// All modules share one asset loader, and constructing a module replaces its search folders. An
// older module therefore looks in the newer one's folder from then on.
TEST(TsoFxModule, AssetsComeFromTheFolderOfTheNewestModule) {
  const TempFolder withImpulse, without;
  makeImpulse(withImpulse.folder.getChildFile("ir.wav"));
  const std::string convolver = preset("Room", R"({"id": "c", "type": "tso.convolver", "asset": "ir.wav"})");

  TsoFxModule module(withImpulse.folder);
  TsoFxModule::Instance* instance = module.createInstance();
  EXPECT_TRUE(module.loadPreset(instance, bytes(convolver)));
  EXPECT_EQ(instance->name, "Room");

  const TsoFxModule newer(without.folder);
  const LogCapture log;
  // The same preset loaded a moment ago through the same module; only the construction of the
  // newer one lies between.
  EXPECT_FALSE(module.loadPreset(instance, bytes(convolver)));
  EXPECT_EQ(log.count("TSO FX preset rejected: rack.chain[0].asset: "), 1);
  EXPECT_EQ(sharedAssetLoader().searchDirectories(),
            std::vector<std::string>{without.folder.getFullPathName().toStdString()});
  // Outside the folder is not found either.
  const std::string escape =
      preset("Out", R"({"id": "c", "type": "tso.convolver", "asset": "../)" +
                        withImpulse.folder.getFileName().toStdString() + R"(/ir.wav"})");
  EXPECT_FALSE(module.loadPreset(instance, bytes(escape)));
  // Both refusals left the first preset in place.
  EXPECT_EQ(instance->name, "Room");
}

}  // namespace
