/*
 * Tests the module layer around the engine: creation by name, number formatting, the JSON text,
 * progress reports, cancelling and logging. The audio is synthetic, either noise clicks at a known
 * tempo or a plain sine. Several tests depend on which AudioBuffer object is passed, because a
 * finished analysis is reused when the same buffer comes again. A new buffer with equal samples is
 * analysed afresh.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <regex>
#include <vector>

#include "analysis/audio/audio_buffer.h"
#include "analysis/vesk/vesk_module.h"
#include "analysis/worker/module_factory.h"

namespace tessaro::inference::vesk {
namespace {

using audio::AudioBuffer;

// Short decaying noise bursts from 0.3 s on, one per beat. The fixed seed makes equal arguments
// give equal samples, which the tests with two buffers rely on.
std::vector<float> clicks(double bpm, std::size_t frames, float level = 0.8f) {
  std::vector<float> samples(frames, 0.0f);
  const double seconds = static_cast<double>(frames) / 44100;
  std::mt19937 random(9);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  for (double t = 0.3; t < seconds; t += 60.0 / bpm) {
    const auto start = static_cast<std::size_t>(t * 44100);
    for (std::size_t i = 0; i < 660 && start + i < samples.size(); ++i) samples[start + i] = level * uniform(random) * std::exp(-static_cast<float>(i) / 150.0f);
  }
  return samples;
}

TEST(VeskModule, FactoryNamesAndDefaults) {
  for (const char* name : {"veskfeatures", "veskfeatures-energy"}) {
    const auto module = worker::createModule(name);
    ASSERT_NE(module, nullptr) << name;
    EXPECT_EQ(module->name(), name);
    EXPECT_TRUE(module->needsAudio());
    EXPECT_TRUE(module->prepare(1));
    // This entry point yields an empty object even after a successful prepare; results come from
    // analyze with a buffer.
    EXPECT_EQ(module->analyzeFile("/x.wav", nullptr), "{}");
  }
  // Names are matched with their case.
  EXPECT_EQ(worker::createModule("Veskfeatures"), nullptr);
}

// Finite values are expected with up to 17 significant digits, enough to read the same double
// back, which is why 0.1 shows its rounding tail. JSON has no NaN or infinity, so those become
// null.
TEST(VeskModule, NumberFormat) {
  const struct {
    double value;
    const char* text;
  } cases[] = {{120, "120"},
               {0.1, "0.10000000000000001"},
               {-2.5, "-2.5"},
               {1e-5, "1.0000000000000001e-05"},
               {123456.789, "123456.789"},
               {1e21, "1e+21"},
               {std::numeric_limits<double>::quiet_NaN(), "null"},
               {std::numeric_limits<double>::infinity(), "null"},
               {-std::numeric_limits<double>::infinity(), "null"}};
  for (const auto& c : cases) EXPECT_EQ(formatNumber(c.value), c.text) << c.text;
}

// The pattern fixes the order of the fields and their spacing. Group 1 is the tempo, group 2 the
// inside of the segment list and group 3 the cue point text in Base64.
TEST(VeskModule, ResultOfAClickTrackInBothVariants) {
  // Stereo: the module analyses the buffer's mono mix.
  const auto mono = clicks(128, 40 * 44100);
  AudioBuffer audio({mono, mono}, 44100);
  const std::regex shape(
      R"re(^\{"tempo": ([-0-9.e]+), "downbeatTime": [-0-9.e]+, "keyResults": \[[-0-9.e,]+\], "energySegments": \[(.*)\], )re"
      R"re("cuePointStartBeat": [0-9]+, "cuePointData": "([A-Za-z0-9+/=]*)", "durationInSeconds": 40\}$)re");
  for (const bool energy : {false, true}) {
    VeskModule module(energy);
    std::vector<int> progress;
    const std::string json = module.analyze(audio, [&](int p) { progress.push_back(p); });
    std::smatch match;
    ASSERT_TRUE(std::regex_match(json, match, shape)) << json.substr(0, 300);
    EXPECT_NEAR(std::stod(match[1].str()), 128.0, 0.5);
    EXPECT_EQ(json.find('\n'), std::string::npos);
    // Padded Base64 comes in groups of four characters.
    EXPECT_EQ(match[3].str().size() % 4, 0u);
    EXPECT_FALSE(match[3].str().empty());
    if (energy) {
      EXPECT_EQ(match[2].str().rfind(R"({"start": 0, "end": )", 0), 0u) << match[2].str().substr(0, 80);
      EXPECT_NE(match[2].str().find(R"(, "volumeRmsDb": )"), std::string::npos);
      EXPECT_EQ(progress, (std::vector<int>{5, 20, 40, 90, 100}));  // one block
    } else {
      EXPECT_TRUE(match[2].str().empty());
      // The feeding phase spans 20 to 40 by frames done, rounded down. Of 1764000 frames the first
      // block is 59 %, which gives 31, and the second reaches 40.
      EXPECT_EQ(progress, (std::vector<int>{5, 20, 31, 40, 90, 100}));  // blocks of 1048576 frames
    }
    std::size_t keyCount = 0;
    const auto keysAt = json.find("\"keyResults\": [");
    // Counts the commas up to the closing bracket, one fewer than the values.
    for (std::size_t i = keysAt; json[i] != ']'; ++i) keyCount += json[i] == ',';
    EXPECT_EQ(keyCount + 1, 352u);
  }
}

TEST(VeskModule, BlocksProgressAndCancel) {
  // 3000000 frames fed in blocks of 1048576 without the energy extractor.
  const auto samples = clicks(120, 3000000, 0.3f);
  AudioBuffer audio({samples}, 44100);
  VeskModule module(false);
  std::vector<int> progress;
  module.analyze(audio, [&](int p) { progress.push_back(p); });
  // Three blocks: 1048576 of 3000000 frames is 35 %, giving 26, then 70 % gives 33, and the last,
  // shorter block gives 40.
  EXPECT_EQ(progress, (std::vector<int>{5, 20, 26, 33, 40, 90, 100}));

  // The same buffer again: the analysis shared by both Vesk modules is done already.
  progress.clear();
  module.analyze(audio, [&](int p) { progress.push_back(p); });
  // The steps between 20 and 90 belong to feeding the audio and are missing when the analysis is
  // reused.
  EXPECT_EQ(progress, (std::vector<int>{5, 20, 90, 100}));

  progress.clear();
  AudioBuffer fresh({samples}, 44100);
  const std::string cancelled = module.analyze(fresh, [&](int p) {
    progress.push_back(p);
    // Cancels from inside the callback after the first block; no further progress may be reported
    // and the result is an empty object.
    if (p == 26) module.cancel();
  });
  EXPECT_EQ(cancelled, "{}");
  EXPECT_EQ(progress, (std::vector<int>{5, 20, 26}));
  // A cancelled analysis leaves nothing shared behind: the next one on that buffer does it all.
  progress.clear();
  module.analyze(fresh, [&](int p) { progress.push_back(p); });
  EXPECT_EQ(progress, (std::vector<int>{5, 20, 26, 33, 40, 90, 100}));
  // The next analysis starts uncancelled.
  AudioBuffer brief({clicks(120, 2 * 44100)}, 44100);
  // A missing progress callback is allowed.
  EXPECT_NE(module.analyze(brief, nullptr), "{}");
}

TEST(VeskModule, EmptyAudioAndLogLinesOnce) {
  AudioBuffer empty({std::vector<float>{}}, 44100);
  testing::internal::CaptureStdout();
  std::string first;
  // New module objects in each pass, so a line printed once per object would be counted twice.
  for (int i = 0; i < 2; ++i) {
    VeskModule plain(false);
    first = plain.analyze(empty, nullptr);
    VeskModule energy(true);
    energy.analyze(empty, nullptr);
  }
  const std::string log = testing::internal::GetCapturedStdout();
  const auto count = [&](const std::string& text) {
    std::size_t found = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++found;
    return found;
  };
  // At most one, not exactly one: earlier tests in the same process may have printed the line
  // before the capture began.
  EXPECT_LE(count("Vesk: energy extractor disabled"), 1u);
  EXPECT_LE(count("Vesk: energy extractor ENABLED"), 1u);
  EXPECT_EQ(count("could not disable"), 0u);
  // rfind with position 0 tests for a prefix.
  EXPECT_EQ(first.rfind("{\"tempo\": ", 0), 0u);
  // Without samples the result still has all its fields, with empty lists and a duration of 0.
  EXPECT_NE(first.find("\"energySegments\": [], \"cuePointStartBeat\": 0, \"cuePointData\": \"\", \"durationInSeconds\": 0}"), std::string::npos);
}

}  // namespace
}  // namespace tessaro::inference::vesk

namespace tessaro::inference::vesk {
namespace {

// Checks only the outer form of the result, since a steady sine has no tempo to compare with. The
// rate of 0 matters most, as durations are derived by dividing by it.
TEST(VeskModule, UnusualSampleRatesGiveAResult) {
  // Whatever rate the buffer has: none at all, low, and a short 96 kHz buffer.
  const struct {
    std::int32_t rate;
    std::size_t frames;
  } cases[] = {{0, 1000}, {8000, 8000 * 20}, {22050, 22050 * 10}, {96000, 96000 * 3}};
  for (const auto& c : cases) {
    std::vector<float> samples(c.frames);
    // The step is fixed per sample, so the pitch follows the rate: about 64 Hz at 8000 and 764 Hz
    // at 96000.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(0.3 * std::sin(0.05 * static_cast<double>(i)));
    audio::AudioBuffer audio({samples}, c.rate);
    for (const bool energy : {false, true}) {
      VeskModule module(energy);
      const std::string json = module.analyze(audio, nullptr);
      EXPECT_EQ(json.rfind("{\"tempo\": ", 0), 0u) << c.rate;
      EXPECT_EQ(json.back(), '}') << c.rate;
    }
  }
}

}  // namespace
}  // namespace tessaro::inference::vesk
