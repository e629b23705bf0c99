#pragma once
// What the external multi-effect tests share: the test suite's library and control record, zip
// presets made in memory (among them presets whose preset entry is costly to read), and blocks of
// known signal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include "testing/multieffect/test_suite_control.h"
#include "testing/paths/test_folders.h"

namespace multieffect_test {

inline juce::File suiteFile() {
  return juce::File((test_folders::tests() / "multieffect/libTsoTestSuite.so").string());
}

// Holds the suite loaded for the whole test so that its control record outlives every module.
class SuiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(library.open(suiteFile().getFullPathName())) << suiteFile().getFullPathName();
    auto reset = reinterpret_cast<void (*)()>(library.getFunction("tsoTestSuiteReset"));
    auto get = reinterpret_cast<TsoTestSuiteControl* (*)()>(library.getFunction("tsoTestSuiteControl"));
    ASSERT_TRUE(reset != nullptr && get != nullptr);
    reset();
    control = get();
  }
  void TearDown() override {
    if (control != nullptr) {
      EXPECT_EQ(control->liveComponents, 0);
      EXPECT_EQ(control->liveControllers, 0);
    }
  }

  juce::DynamicLibrary library;
  TsoTestSuiteControl* control = nullptr;
};

// A zip archive with the given entries (name -> content), stored uncompressed.
inline juce::MemoryBlock zipOf(const std::map<std::string, std::string>& entries) {
  juce::ZipFile::Builder builder;
  for (const auto& [name, content] : entries)
    builder.addEntry(new juce::MemoryInputStream(content.data(), content.size(), true), 0, juce::String(name),
                     juce::Time(2020, 0, 1, 0, 0));
  juce::MemoryOutputStream out;
  builder.writeToStream(out, nullptr);
  return out.getMemoryBlock();
}

inline juce::MemoryBlock presetNamed(const std::string& name) {
  return zipOf({{"preset.json", R"({"preset": {"name": ")" + name + R"("}})"}});
}

// A preset named "Wide" whose root object holds `members` more members ("m0": 0 and on), stored.
inline juce::MemoryBlock widePreset(int members) {
  std::string text = R"({"preset": {"name": "Wide"})";
  for (int i = 0; i < members; ++i) text += ", \"m" + std::to_string(i) + "\": 0";
  return zipOf({{"preset.json", text + "}"}});
}

// The head, `blanks` spaces and the tail, made as they are read.
class PaddedText : public juce::InputStream {
 public:
  PaddedText(std::string head, juce::int64 blanks, std::string tail)
      : head(std::move(head)), tail(std::move(tail)), total(juce::int64(this->head.size()) + blanks + juce::int64(this->tail.size())) {}
  juce::int64 getTotalLength() override { return total; }
  bool isExhausted() override { return position >= total; }
  juce::int64 getPosition() override { return position; }
  bool setPosition(juce::int64 to) override {
    position = std::clamp<juce::int64>(to, 0, total);
    return true;
  }
  int read(void* destination, int wanted) override {
    auto* out = static_cast<char*>(destination);
    const int count = int(std::min<juce::int64>(wanted, total - position));
    const juce::int64 tailStart = total - juce::int64(tail.size());
    for (int i = 0; i < count; ++i, ++position)
      out[i] = position < juce::int64(head.size()) ? head[std::size_t(position)]
               : position >= tailStart            ? tail[std::size_t(position - tailStart)]
                                                  : ' ';
    return count;
  }

 private:
  const std::string head, tail;
  const juce::int64 total;
  juce::int64 position = 0;
};

// A preset named "Padded" whose preset entry is a JSON object of 255,000,000 bytes, nearly all
// blanks, deflated into a zip of about 250 KB; made once.
inline const juce::MemoryBlock& paddedPreset() {
  static const juce::MemoryBlock zip = [] {
    const std::string head = R"({"preset": {"name": "Padded"})";
    juce::ZipFile::Builder builder;
    builder.addEntry(new PaddedText(head, 255000000 - juce::int64(head.size()) - 1, "}"), 9, "preset.json",
                     juce::Time(2020, 0, 1, 0, 0));
    juce::MemoryOutputStream out;
    builder.writeToStream(out, nullptr);
    return out.getMemoryBlock();
  }();
  return zip;
}

// What the suite's state stream holds for a preset: a version, the length, the bytes and a null.
inline uint64_t stateHashOf(const juce::MemoryBlock& preset) {
  std::string stream(8 + preset.getSize() + 1, '\0');
  const std::uint32_t fields[2] = {1, std::uint32_t(preset.getSize())};
  for (int field = 0; field < 2; ++field)
    for (int k = 0; k < 4; ++k) stream[std::size_t(4 * field + k)] = char(fields[field] >> (8 * k));
  if (preset.getSize() > 0) std::memcpy(stream.data() + 8, preset.getData(), preset.getSize());
  return tsoTestSuiteHash(reinterpret_cast<const unsigned char*>(stream.data()), stream.size());
}

inline float ramp(int n) { return 0.001f * float(n % 997) - 0.4f; }

inline void fillBlock(juce::AudioBuffer<float>& block, int blockIndex) {
  for (int c = 0; c < block.getNumChannels(); ++c)
    for (int i = 0; i < block.getNumSamples(); ++i)
      block.setSample(c, i, ramp(blockIndex * block.getNumSamples() + i) * (c == 0 ? 1.0f : -0.5f));
}

inline float expectedInput(int channel, int n) { return ramp(n) * (channel == 0 ? 1.0f : -0.5f); }

}  // namespace multieffect_test
