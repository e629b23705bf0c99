// One lane's effects chain: built-in parameters and their look-up, the layouts, meters of silent
// blocks, NaN and infinite samples scrubbed per stage, latency, and the multi-effects its path
// chooses.
#include <gtest/gtest.h>

#include <limits>

#include "effects/engine/fxrack.h"
#include "effects/playback/tests/log_capture.h"

namespace {

// Frames in each block the lanes process here; the sample indices 10, 20 and 21 used by the
// scrubbing test must stay below it.
constexpr int kBlock = 2048;

TEST(Fxrack, BuiltInParametersAreClampedAndLookedUpInOrder) {
  // The lane number is not decoration: the messages counted at the end of the test carry it as
  // "(Lane 3)".
  Fxrack lane(3, std::nullopt);
  const juce::Uuid none = juce::Uuid::null();
  struct Case {
    float written;
    float read;
  };
  // Written values are held to 0 to 1: 2 reads back as 1, -1 as 0, and 0.25, inside the range,
  // comes back unchanged.
  for (const Case entry : {Case{2.0f, 1.0f}, Case{-1.0f, 0.0f}, Case{0.25f, 0.25f}}) {
    lane.setParameter(none, "track_compressor_amount", entry.written);
    EXPECT_FLOAT_EQ(lane.getParameterValue(none, "track_compressor_amount"), entry.read);
  }
  lane.setParameter(none, "effect_block_dry_wet", 0.75f);
  EXPECT_FLOAT_EQ(lane.getParameterValue(none, "effect_block_dry_wet"), 0.75f);
  // Reading through the layout as well shows that the lane and the layout reach the same value,
  // not two that could drift apart.
  EXPECT_FLOAT_EQ(
      lane.getParameterLayout(Fxrack::ProcessingType::EffectBlock)->findParameter("effect_block_dry_wet")->getValue(),
      0.75f);

  // A plug-in id never reaches the built-in parameters.
  lane.setParameter(juce::Uuid(), "effect_block_dry_wet", 0.1f);
  // juce::Uuid() makes a fresh random id, unlike Uuid::null(), so the 0.1 written under it must
  // leave the 0.75 standing.
  EXPECT_FLOAT_EQ(lane.getParameterValue(none, "effect_block_dry_wet"), 0.75f);

  const LogCapture log;
  lane.setParameter(none, "no_such_parameter", 1.0f);
  // An unknown name reads as 0, which a real parameter can hold too; the log line tells the two
  // apart.
  EXPECT_EQ(lane.getParameterValue(none, "no_such_parameter"), 0.0f);
  EXPECT_EQ(log.count("Failed to set parameter for no_such_parameter (Lane 3)"), 1);
  EXPECT_EQ(log.count("Failed to get parameter value for no_such_parameter (Lane 3)"), 1);
}

TEST(Fxrack, LayoutsByProcessingType) {
  Fxrack lane(0, std::nullopt);
  EXPECT_NE(lane.getParameterLayout(Fxrack::ProcessingType::EffectBlock)->findParameter("effect_block_enabled"),
            nullptr);
  EXPECT_NE(lane.getParameterLayout(Fxrack::ProcessingType::ProductionEffects)
                ->findParameter("production_effects_limiter_enabled"),
            nullptr);
  EXPECT_NE(lane.getParameterLayout(Fxrack::ProcessingType::TransitionEffects)
                ->findParameter("transition_effect_delay_dry_wet"),
            nullptr);
  EXPECT_EQ(lane.getParameterLayout(Fxrack::ProcessingType::Plugin), nullptr);
  // A number cast to the type, not one of its names, must also give null.
  EXPECT_EQ(lane.getParameterLayout(Fxrack::ProcessingType(7)), nullptr);
}

TEST(Fxrack, SilentBlocksMeterAtTheFloorAndOfflineRenderZeroesTheLimiterLevel) {
  Fxrack lane(0, std::nullopt);
  // The buffer's constructor leaves its samples unset, so silence has to be written with clear().
  juce::AudioBuffer<float> block(2, kBlock);
  block.clear();
  lane.process(block, false);
  EXPECT_EQ(lane.getTrackCompressorOutputGain(), -100.0f);
  EXPECT_EQ(lane.getLimiterOutputGain(), -100.0f);
  EXPECT_EQ(lane.getTrackCompressorReductionGain(), 0.0f);
  EXPECT_EQ(lane.getLimiterReductionGain(), 0.0f);
  // The same lane runs again, so the -100 measured above has to be overwritten with 0, not just
  // left alone.
  lane.process(block, true);
  EXPECT_EQ(lane.getLimiterOutputGain(), 0.0f);
}

TEST(Fxrack, InvalidSamplesAreScrubbedAndLoggedPerStage) {
  Fxrack lane(5, std::nullopt);
  juce::AudioBuffer<float> block(2, kBlock);
  block.clear();
  block.setSample(0, 10, std::numeric_limits<float>::quiet_NaN());
  block.setSample(1, 20, std::numeric_limits<float>::infinity());
  // Channel 1 gets infinities of both signs, yet one "inf" line is expected for the block, so
  // logging goes by stage and kind, not by sample.
  block.setSample(1, 21, -std::numeric_limits<float>::infinity());
  const LogCapture log;
  lane.process(block, false);
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < kBlock; ++i) ASSERT_TRUE(std::isfinite(block.getSample(c, i)));
  EXPECT_EQ(log.count("Encountered NaN values during pre-processing (Lane 5)"), 1);
  EXPECT_EQ(log.count("Encountered inf values during pre-processing (Lane 5)"), 1);
  // Zero counts for the later stages show that the samples were already finite when they left
  // pre-processing.
  EXPECT_EQ(log.count("post-processing"), 0);
  EXPECT_EQ(log.count("remote plugins"), 0);
}

TEST(Fxrack, LatencyCountsTheLimiterAndKeepsTheLastSumDuringAStructuralChange) {
  Fxrack lane(0, std::nullopt);
  EXPECT_EQ(lane.getLatency(), 0);
  lane.setParameter(juce::Uuid::null(), "production_effects_limiter_enabled", 1.0f);
  juce::AudioBuffer<float> block(2, kBlock);
  block.clear();
  lane.process(block, false);
  EXPECT_EQ(lane.getLatency(), 1023);
  // From here until endStructuralChange() the gate is held. The limiter is switched off meanwhile,
  // but the processed block must still report 1023 and not 0.
  ASSERT_TRUE(lane.getLaneGate().beginStructuralChange());
  lane.setParameter(juce::Uuid::null(), "production_effects_limiter_enabled", 0.0f);
  lane.process(block, false);
  EXPECT_EQ(lane.getLatency(), 1023);
  lane.getLaneGate().endStructuralChange();
}

TEST(Fxrack, TheMultiEffectPathChoosesTheModule) {
  const juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                .getChildFile("tso-fxrack-" + juce::String(juce::Random::getSystemRandom().nextInt64()));
  folder.createDirectory();
  {
    // The inner scope destroys the lane before its folder is deleted.
    Fxrack lane(0, folder);
    EXPECT_TRUE(lane.getMultiEffects().usesTsoFxModule());
  }
  folder.deleteRecursively();
  const LogCapture log;
  Fxrack lane(2, juce::File("/nowhere/suite.so"));
  EXPECT_FALSE(lane.getMultiEffects().isInitialized());
  // The two spaces before "(Lane 2)" belong to the expected text.
  EXPECT_EQ(log.count("Failed to initialize multi effects  (Lane 2)"), 1);
}

}  // namespace
