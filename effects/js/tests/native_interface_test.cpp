/*
 * Checks that the native interface record gives the same samples and gains as a direct call of the
 * engine, and that the record keeps the engine alive after its owner has let go.
 */
#include "effects/js/fxrack/native_interface.h"

#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr int kFrames = 2048;

// At 44100 Hz a 440 Hz period is about 100 samples, so a block holds some 20 periods.
std::vector<float> sine(float level) {
  std::vector<float> samples(kFrames);
  for (int i = 0; i < kFrames; ++i) samples[std::size_t(i)] = level * float(std::sin(2.0 * M_PI * 440.0 * i / 44100.0));
  return samples;
}

TEST(NativeInterface, ProcessesAsTheEngineDoesAndKeepsTheEngineAlive) {
  auto core = std::make_shared<TsoIeFullEngine>();
  const std::weak_ptr<TsoIeFullEngine> watched = core;
  const FxrackNativeInterface* record = tessaro::fxjs::handOutNativeInterface(core);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->version, 1u);
  EXPECT_EQ(record->blockFrames, 2048u);
  ASSERT_NE(record->process, nullptr);

  // The owner lets go, as a collected JavaScript object does; the native caller goes on.
  core.reset();
  // The weak pointer does not count as an owner, so the engine can only still exist because the
  // record side holds it.
  ASSERT_FALSE(watched.expired());

  std::vector<float> left = sine(0.5f);
  std::vector<float> right = sine(0.5f);
  const FxrackNativePlayhead playhead{120.0, 44100, 2.0};
  float result[4] = {1, 1, 1, 1};
  record->process(record->context, 3, left.data(), right.data(), &playhead, result);

  // The same block through a fresh engine directly.
  TsoIeFullEngine reference;
  // The reference needs fresh input, as both calls overwrite the samples they are given.
  std::vector<float> expectedLeft = sine(0.5f);
  std::vector<float> expectedRight = sine(0.5f);
  float* channels[2] = {expectedLeft.data(), expectedRight.data()};
  juce::AudioBuffer<float> block(channels, 2, kFrames);
  AudioPlayhead position;
  position.position.setIsPlaying(true);
  position.position.setBpm(120.0);
  position.position.setTimeInSamples(44100);
  // This follows from the sample position: 44100 samples at 44100 Hz are 1.0 second, which at 120
  // beats per minute is the 2.0 quarter notes set below.
  position.position.setTimeInSeconds(1.0);
  position.position.setPpqPosition(2.0);
  const ProcessAudioResult expected = reference.engine.processAudio(3, block, position);

  EXPECT_EQ(left, expectedLeft);
  EXPECT_EQ(right, expectedRight);
  EXPECT_FLOAT_EQ(result[0], expected.trackCompressorReductionGain);
  EXPECT_FLOAT_EQ(result[1], expected.trackCompressorOutputGain);
  EXPECT_FLOAT_EQ(result[2], expected.limiterOutputGain);
  EXPECT_FLOAT_EQ(result[3], expected.limiterReductionGain);
  // Without this, two engines that both left the block untouched would pass the comparisons above.
  EXPECT_NE(left, sine(0.5f));
}

}  // namespace
