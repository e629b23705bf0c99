#pragma once
// What the external multi-effect tests share: the test suite loaded with its control record, the
// presets of multi_effect_test_presets.h, and blocks of known signal.
#include <gtest/gtest.h>

#include <cmath>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include "effects/lanes/multieffect/tests/multi_effect_test_presets.h"
#include "testing/multieffect/test_suite_control.h"

namespace multieffect_test {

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

inline float ramp(int n) { return 0.001f * float(n % 997) - 0.4f; }

inline void fillBlock(juce::AudioBuffer<float>& block, int blockIndex) {
  for (int c = 0; c < block.getNumChannels(); ++c)
    for (int i = 0; i < block.getNumSamples(); ++i)
      block.setSample(c, i, ramp(blockIndex * block.getNumSamples() + i) * (c == 0 ? 1.0f : -0.5f));
}

inline float expectedInput(int channel, int n) { return ramp(n) * (channel == 0 ? 1.0f : -0.5f); }

}  // namespace multieffect_test
