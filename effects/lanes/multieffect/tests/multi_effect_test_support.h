#pragma once
// What the external multi-effect tests share: the test suite's library and control record, zip
// presets made in memory, and blocks of known signal.
#include <gtest/gtest.h>

#include <cmath>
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

inline float ramp(int n) { return 0.001f * float(n % 997) - 0.4f; }

inline void fillBlock(juce::AudioBuffer<float>& block, int blockIndex) {
  for (int c = 0; c < block.getNumChannels(); ++c)
    for (int i = 0; i < block.getNumSamples(); ++i)
      block.setSample(c, i, ramp(blockIndex * block.getNumSamples() + i) * (c == 0 ? 1.0f : -0.5f));
}

inline float expectedInput(int channel, int n) { return ramp(n) * (channel == 0 ? 1.0f : -0.5f); }

}  // namespace multieffect_test
