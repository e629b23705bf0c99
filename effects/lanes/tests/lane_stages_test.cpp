// The built-in stages of a lane: effect block, feedback delays, limiter, echo-out and compressor.
#include <cmath>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "effects/foundation/logging/fxrack_check.h"
#include "effects/lanes/stages/compressor_stage.h"
#include "effects/lanes/stages/dry_wet_mixer.h"
#include "effects/lanes/stages/effect_block.h"
#include "effects/lanes/stages/feedback_delay.h"
#include "effects/lanes/stages/metered_compressor.h"
#include "effects/lanes/stages/production_effects.h"
#include "effects/lanes/stages/transition_effects.h"
#include "effects/lanes/tests/plugin_test_support.h"
#include "effects/playback/tests/log_capture.h"

namespace {

// The largest block the production and transition stages accept; one frame more is refused.
constexpr int kBlock = 2048;

// Runs blocks cut from a signal of the absolute frame through a stage and collects channel 0.
std::vector<float> render(const std::function<void(juce::AudioBuffer<float>&)>& stage,
                          const std::function<float(long)>& signal, int blocks, long start = 0) {
  // Index 0 of the result is frame start, not frame 0. The stage keeps its state between calls, so
  // a later call with a higher start continues the same signal.
  std::vector<float> output;
  for (int b = 0; b < blocks; ++b) {
    juce::AudioBuffer<float> block(2, kBlock);
    for (int i = 0; i < kBlock; ++i)
      for (int c = 0; c < 2; ++c) block.setSample(c, i, signal(start + long(b) * kBlock + i));
    stage(block);
    output.insert(output.end(), block.getReadPointer(0), block.getReadPointer(0) + kBlock);
  }
  return output;
}

// Rendered frames start at 0 or later, so impulseAt(-1) is silence, used to let a stage take up
// new settings before the measured run.
std::function<float(long)> impulseAt(long frame) {
  return [frame](long at) { return at == frame ? 1.0f : 0.0f; };
}

float maxMagnitude(const std::vector<float>& samples, size_t from, size_t to) {
  float peak = 0.0f;
  for (size_t i = from; i < to; ++i) peak = std::max(peak, std::abs(samples[i]));
  return peak;
}

TEST(StageLayouts, BuildWithoutFailedChecks) {
  // Compared with the count before, so that checks failed elsewhere earlier do not count against
  // these layouts.
  const std::int64_t before = tessaro::failedCheckCount();
  const ParameterLayout effectBlock = EffectBlock::createParameterLayout();
  const ParameterLayout production = ProductionEffects::createParameterLayout();
  const ParameterLayout transition = TransitionEffects::createParameterLayout();
  EXPECT_EQ(tessaro::failedCheckCount(), before);
  ASSERT_EQ(effectBlock.size(), 5u);
  EXPECT_EQ(effectBlock.getParameter(4)->id, "effect_block_effect_type");
  EXPECT_EQ(effectBlock.getParameter(4)->options, juce::StringArray({"Reverb", "Delay"}));
  EXPECT_EQ(effectBlock.getParameter(2)->centerValue, 2.0f);
  ASSERT_EQ(production.size(), 10u);
  EXPECT_EQ(production.getParameter(0)->id, "production_effects_limiter_enabled");
  EXPECT_EQ(production.getParameter(9)->numSteps, 2);
  EXPECT_FLOAT_EQ(production.findParameter("production_effects_limiter_ceiling")->getValue(), -0.2f);
  ASSERT_EQ(transition.size(), 2u);
  EXPECT_EQ(transition.getParameter(0)->centerValue, 2.0f);
  for (const auto* layout : {&effectBlock, &production, &transition})
    for (size_t i = 0; i < layout->size(); ++i) EXPECT_EQ(layout->getParameter(i)->name, layout->getParameter(i)->id);
}

class EffectBlockTest : public ::testing::Test {
 protected:
  // The id must be one of the layout's, since the parameter found is used directly.
  void set(const char* id, float value) { layout.findParameter(id)->setValue(value); }
  std::vector<float> run(const std::function<float(long)>& signal, int blocks, long start = 0) {
    return render([this](auto& block) { effectBlock.process(block, AudioPlayhead()); }, signal, blocks, start);
  }

  // The members are built in this order: the log first, to catch lines written during
  // construction, and the layout before the stage that takes it.
  LogCapture log;
  ParameterLayout layout = EffectBlock::createParameterLayout();
  EffectBlock effectBlock{layout};
};

TEST_F(EffectBlockTest, ReverbLevelsFollowTheDryWet) {
  set("effect_block_enabled", 1);
  // Setting a parameter alone does not reach the reverb; the stage applies it while processing, so
  // a silent block comes first.
  run(impulseAt(-1), 1);
  auto parameters = effectBlock.getReverbStage().getParameters();
  EXPECT_NEAR(parameters.wetLevel, 0.2506f, 0.0001f);
  EXPECT_FLOAT_EQ(parameters.dryLevel, 0.5f);
  EXPECT_FLOAT_EQ(parameters.roomSize, 0.75f);
  set("effect_block_dry_wet", 1);
  run(impulseAt(-1), 1);
  parameters = effectBlock.getReverbStage().getParameters();
  EXPECT_EQ(parameters.dryLevel, 0.0f);
  EXPECT_NEAR(parameters.wetLevel, 0.2506f, 0.0001f);

  // A reverb that is on has a tail.
  set("effect_block_dry_wet", 0.5f);
  const std::vector<float> out = run(impulseAt(2 * kBlock + 100), 4, 2 * kBlock);
  // The impulse sits at index 100; sound past index 2000 can only be the reverb's tail.
  EXPECT_GT(maxMagnitude(out, 2000, out.size()), 1e-4f);
}

TEST_F(EffectBlockTest, OffItPassesTheSignalOnceItsRampsHaveSettled) {
  for (const float enabled : {0.0f, 1.0f}) {
    SCOPED_TRACE(enabled);
    set("effect_block_enabled", enabled);
    set("effect_block_effect_type", enabled);  // on, but as a delay: the reverb stays transparent
    set("effect_block_dry_wet", 0.0f);         // and the delay silent
    // Three silent blocks are 6144 frames. The sine then starts at frame 0 again, so the output
    // can be compared with sin(0.01 i) directly.
    run(impulseAt(-1), 3);
    const std::vector<float> out = run([](long frame) { return std::sin(float(frame) * 0.01f); }, 1);
    for (int i = 0; i < kBlock; ++i) ASSERT_NEAR(out[size_t(i)], std::sin(float(i) * 0.01f), 1e-6f) << i;
  }
}

TEST_F(EffectBlockTest, TheDelayTypeEchoesItsInput) {
  set("effect_block_enabled", 1);
  set("effect_block_effect_type", 1);
  set("effect_block_effect1", 0.1f);  // 4410 samples
  set("effect_block_dry_wet", 0.5f);
  run(impulseAt(-1), 3);
  const long impulse = 3 * kBlock + 100;
  // Six blocks are 12288 frames, enough for the impulse at 100 and its repeats at 4510 and 8920.
  const std::vector<float> out = run(impulseAt(impulse), 6, 3 * kBlock);
  // 10^-0.04 = 0.912, so the repeats are 0.456 and 0.416, while the direct sound keeps its full
  // level at a dry/wet of 0.5.
  const float feedback = ParameterDelay::feedbackForTime(0.1f);
  EXPECT_NEAR(out[100], 1.0f, 1e-5f);
  EXPECT_NEAR(out[100 + 4410], 0.5f * feedback, 1e-4f);
  EXPECT_NEAR(out[100 + 2 * 4410], 0.5f * feedback * feedback, 1e-4f);
  EXPECT_LT(maxMagnitude(out, 200, 4400), 1e-6f);

  // Switched off, the echoes fade within 44 samples and the delay stops recording; switched on
  // again it starts from an empty line instead of replaying what it held.
  set("effect_block_enabled", 0);
  run(impulseAt(-1), 1);
  set("effect_block_enabled", 1);
  // Long enough for a kept line to give itself away: with 4410 samples between repeats, at least
  // two would fall inside.
  const std::vector<float> later = run(impulseAt(-1), 6);
  EXPECT_LT(maxMagnitude(later, 0, later.size()), 1e-6f);
}

TEST_F(EffectBlockTest, OtherBlockShapesAndMissingParametersLeaveTheBlockAlone) {
  set("effect_block_enabled", 1);
  for (const auto& [channels, frames] : {std::pair{1, 2048}, std::pair{2, 4096}}) {
    auto block = constantBlock(0.3f, frames, channels);
    effectBlock.process(block, AudioPlayhead());
    EXPECT_EQ(block.getSample(0, frames - 1), 0.3f);
  }
  EXPECT_EQ(log.count("Error: EffectBlock - invalid channel or buffer size"), 1);  // one line a second

  // An empty layout yields no parameters; each of the two messages may come once, although the
  // stage was both built and run.
  const ParameterLayout empty;
  EffectBlock broken(empty);
  auto block = constantBlock(0.3f);
  broken.process(block, AudioPlayhead());
  EXPECT_EQ(block.getSample(1, 100), 0.3f);
  EXPECT_EQ(log.count("Error: EffectBlock - internal effectblock parameters are invalid"), 1);
  EXPECT_EQ(log.count("Parameters are invalid"), 1);
}

TEST(FeedbackDelay, RepeatsFallWithTheDelayTimeAndAZeroTimeIsOneSample) {
  EXPECT_NEAR(ParameterDelay::feedbackForTime(0.5f), 0.631f, 0.001f);
  EXPECT_NEAR(ParameterDelay::feedbackForTime(2.0f), 0.158f, 0.001f);

  FeedbackDelay delay(1.0f);
  delay.skipWhenSilent = false;
  // reset and process get the same send, time, dry and wet, and a dry of 0 leaves only the repeats
  // in the output.
  delay.reset(1, 0, 0, 1);
  const std::vector<float> out =
      render([&](auto& block) { delay.process(block, 1, 0, 0.5f, 0, 1); }, impulseAt(10), 1);
  // A time of 0 acts as one sample, so the impulse at 10 comes back at 11, 12 and on, halved each
  // time.
  EXPECT_FLOAT_EQ(out[11], 0.5f);
  EXPECT_FLOAT_EQ(out[12], 0.25f);
  EXPECT_EQ(out[10], 0.0f);
}

TEST(FeedbackDelay, SkipsOnlyWhileItsWetIsAndStaysSilent) {
  FeedbackDelay delay(1.0f);
  // 0.01 s is 441 samples, hence the echo positions 441 and 1441.
  delay.reset(1, 0.01f, 1, 0);
  // Silent: the block is left alone.
  std::vector<float> out = render([&](auto& block) { delay.process(block, 1, 0.01f, 0.5f, 1, 0); }, impulseAt(0), 1);
  EXPECT_EQ(out[441], 0.0f);
  // The wet rising: the delay sounds at once (the first echo of an impulse fed now).
  out = render([&](auto& block) { delay.process(block, 1, 0.01f, 0.5f, 1, 1); }, impulseAt(1000), 1, 0);
  // 1000 + 441, at the feedback of 0.5; by then the wet has risen close enough to 1 for the
  // tolerance.
  EXPECT_NEAR(out[1441], 0.5f, 1e-4f);
  EXPECT_NEAR(delay.lastWet, 1.0f, 1e-6f);
}

class ProductionLimiterTest : public ::testing::Test {
 protected:
  void set(const char* id, float value) { layout.findParameter(id)->setValue(value); }
  std::vector<float> run(const std::function<float(long)>& signal, int blocks, long start = 0) {
    return render([this](auto& block) { production.process(block, AudioPlayhead()); }, signal, blocks, start);
  }

  LogCapture log;
  ParameterLayout layout = ProductionEffects::createParameterLayout();
  ProductionEffects production{layout};
};

TEST_F(ProductionLimiterTest, DelaysBy1023FramesAndSpreadsReductionOverTheLookAhead) {
  EXPECT_EQ(production.getLatency(), 0);
  set("production_effects_limiter_enabled", 1);
  const long step = 3000;
  const auto signal = [step](long frame) { return frame < step ? 0.1f : 1.0f; };
  // 6144 frames: the step at 3000 comes out at 4023, and some 2100 frames of limited signal
  // follow.
  const std::vector<float> out = run(signal, 3);
  EXPECT_EQ(production.getLatency(), Limiter::kLatency);
  const float ceiling = juce::Decibels::decibelsToGain(-0.2f);
  // The first 1023 frames out are the cleared ring's zeros; index 1023 is the first input frame.
  EXPECT_EQ(out[1022], 0.0f);
  EXPECT_FLOAT_EQ(out[1023], 0.1f);
  const int lookahead = int(13.0f * 44100.0f / 1000.0f);  // 573
  const size_t arrival = size_t(step + 1023);
  // Far enough before the step, the quiet part passes untouched; inside the look-ahead it is
  // already turned down, the more the closer to the step.
  EXPECT_FLOAT_EQ(out[arrival - size_t(lookahead) - 2], 0.1f);
  for (size_t i = arrival - size_t(lookahead); i + 1 < arrival; ++i) ASSERT_LE(out[i + 1], out[i]) << i;
  // The curve is nearly flat at the far end, so a clear reduction is asked for only in the half
  // nearer the step.
  for (size_t i = arrival - size_t(lookahead) / 2; i < arrival; ++i) ASSERT_LT(out[i], 0.099f) << i;
  for (size_t i = 0; i < out.size(); ++i) ASSERT_LE(out[i], ceiling + 1e-6f) << i;
  // The ceiling alone would also let silence pass; this asks for about 0.88 or more, so the
  // limiter may not turn down too far.
  EXPECT_GT(out.back(), 0.9f * ceiling);
  EXPECT_LT(production.getGainReduction(), 0.0f);
}

TEST_F(ProductionLimiterTest, WithoutLookAheadNothingBeforeTheStepIsReduced) {
  set("production_effects_limiter_enabled", 1);
  set("production_effects_limiter_lookahead", 0);
  const long step = 3000;
  const std::vector<float> out = run([step](long frame) { return frame < step ? 0.1f : 1.0f; }, 3);
  // Frames 1023 to 4022 are the quiet input; any change there would be reduction spread back
  // without a look-ahead.
  for (size_t i = 1023; i < size_t(step + 1023); ++i) ASSERT_FLOAT_EQ(out[i], 0.1f) << i;
  const float ceiling = juce::Decibels::decibelsToGain(-0.2f);
  for (float sample : out) ASSERT_LE(sample, ceiling + 1e-6f);
  EXPECT_FLOAT_EQ(out[size_t(step + 1023)], ceiling);  // the clamp at the ceiling catches the step
}

TEST_F(ProductionLimiterTest, SoftClipShapesTheInput) {
  set("production_effects_limiter_enabled", 1);
  set("production_effects_limiter_ceiling", 0);
  set("production_effects_limiter_soft_clip", 1);
  // 0.5 lies 6 dB under the ceiling of 0 dB, so no gain reduction mixes in and the soft clip alone
  // shapes the level.
  const std::vector<float> out = run([](long) { return 0.5f; }, 1);
  // 4 tanh(0.5 / 4) = 0.4974, read at 1500 because the first 1023 frames are the delay.
  EXPECT_NEAR(out[1500], 4.0f * std::tanh(0.125f), 1e-6f);
}

TEST_F(ProductionLimiterTest, SwitchingOffBypassesFromTheNextBlock) {
  set("production_effects_limiter_enabled", 1);
  run([](long) { return 0.1f; }, 1);
  EXPECT_EQ(production.getLatency(), 1023);
  set("production_effects_limiter_enabled", 0);
  // The latency follows the parameter at once, before another block is processed.
  EXPECT_EQ(production.getLatency(), 0);
  const std::vector<float> out = run([](long frame) { return float(frame % 7) * 0.01f; }, 1);
  // Exact equality from the first frame: the output is the input with no delay, and nothing of the
  // 0.1 still in the ring comes out.
  for (int i = 0; i < kBlock; ++i) ASSERT_EQ(out[size_t(i)], float(i % 7) * 0.01f);
}

TEST_F(ProductionLimiterTest, OtherShapesAndMissingParametersPassUnchanged) {
  set("production_effects_limiter_enabled", 1);
  auto mono = constantBlock(0.9f, 2048, 1);
  production.process(mono, AudioPlayhead());
  EXPECT_EQ(mono.getSample(0, 0), 0.9f);
  EXPECT_EQ(log.count("Error: ProductionEffects - invalid channel or buffer size"), 1);

  const ParameterLayout empty;
  ProductionEffects broken(empty);
  auto block = constantBlock(0.9f);
  broken.process(block, AudioPlayhead());
  EXPECT_EQ(block.getSample(0, 0), 0.9f);
  EXPECT_EQ(log.count("Error: ProductionEffects - internal limiter parameters are invalid"), 1);
}

TEST(ProductionLimiterKnee, IsZeroBelowItsWidthAndTheOvershootAbove) {
  struct Case {
    float overshoot, knee, reduction;
  };
  // Inside the knee the two lines blend: for 1 over with width 2, t = 3/4 and k = 3, so 3 + 0.75 *
  // (1 - 3) = 1.5. A width of 0.00001 acts as a corner, where 0.5 over gives 0.5.
  for (const Case c : {Case{-3, 1, 0}, Case{-1, 1, 0}, Case{1, 1, 1}, Case{5, 1, 5}, Case{0, 2, 1}, Case{1, 2, 1.5f}, Case{2, 2, 2},
                       Case{0.5f, 0.00001f, 0.5f}, Case{-0.5f, 0.00001f, 0}}) {
    SCOPED_TRACE(testing::Message() << c.overshoot << " over, knee " << c.knee);
    EXPECT_NEAR(Limiter::kneeReduction(c.overshoot, c.knee), c.reduction, 1e-5f);
  }
}

class TransitionTest : public ::testing::Test {
 protected:
  std::vector<float> run(const std::function<float(long)>& signal, int blocks, long start) {
    return render([this](auto& block) { transition.process(block, AudioPlayhead()); }, signal, blocks, start);
  }

  ParameterLayout layout = TransitionEffects::createParameterLayout();
  TransitionEffects transition{layout};
};

TEST_F(TransitionTest, AtZeroItPassesAndRecordsThenOnlyTheEchoesSound) {
  // Recorded at a dry/wet of 0, this impulse is the only sound in the line when the echoes begin.
  const std::vector<float> first = run(impulseAt(1000), 1, 0);
  EXPECT_EQ(first[1000], 1.0f);
  layout.findParameter("transition_effect_delay_dry_wet")->setValue(0.5f);
  // 2 s apart, each repeat 16 dB below the one before; a new input is muted.
  const long secondInput = 50000;
  // 88 blocks reach frame 182271, past the second repeat at 177400.
  const std::vector<float> echoes = run(impulseAt(secondInput), 88, kBlock);
  // Feedback for the default 2 s: 10^-0.8 = 0.158, so the repeats are 0.079 and 0.0126.
  const float feedback = std::pow(10.0f, -0.8f);
  const auto at = [&](long frame) { return echoes[size_t(frame - kBlock)]; };
  EXPECT_NEAR(at(1000 + 88200), 0.5f * feedback, 1e-5f);
  EXPECT_NEAR(at(1000 + 2 * 88200), 0.5f * feedback * feedback, 1e-6f);
  EXPECT_EQ(at(secondInput), 0.0f);
  // From shortly after the switch up to the first repeat at 89200; the range also holds the muted
  // input at 50000.
  EXPECT_LT(maxMagnitude(echoes, 100, size_t(88200 + 1000 - kBlock)), 1e-7f);
}

TEST(CompressorStage, FadesInCompressesInParallelAndFadesOut) {
  CompressorStage stage;
  auto block = constantBlock(1.0f);
  stage.process(block);
  EXPECT_EQ(block.getSample(0, 2047), 1.0f);  // off

  stage.enabled = true;
  for (int i = 0; i < 20; ++i) {
    block = constantBlock(1.0f);
    stage.process(block);
  }
  // Threshold -12 dB, ratio 2: a gain of (1 / 0.251)^-0.5, mixed half and half with the dry signal.
  const float compressed = std::pow(1.0f / juce::Decibels::decibelsToGain(-12.0f), -0.5f);
  EXPECT_NEAR(stage.getGainReduction(), compressed, 1e-3f);
  // compressed is about 0.501, so the half-and-half mix is 0.75.
  EXPECT_NEAR(block.getSample(0, 2047), 0.5f * compressed + 0.5f, 1e-3f);

  stage.outputGainDb = -6.0f;
  for (int i = 0; i < 2; ++i) {
    block = constantBlock(1.0f);
    stage.process(block);
  }
  EXPECT_NEAR(block.getSample(1, 2047), (0.5f * compressed + 0.5f) * juce::Decibels::decibelsToGain(-6.0f), 1e-3f);

  // The fade of a block runs over the whole block toward the amount reached at its end.
  stage.enabled = false;
  block = constantBlock(1.0f);
  stage.process(block);
  EXPECT_NEAR(block.getSample(0, 2047), 1.0f, 1e-3f);
  block = constantBlock(0.7f);
  stage.process(block);
  // Once the fade has ended the stage leaves the block alone, so the first sample is exact.
  EXPECT_EQ(block.getSample(0, 0), 0.7f);
}

TEST(MeteredCompressor, SilenceUnderAZeroThresholdIsNotANumberProblem) {
  MeteredCompressor compressor;
  // -250 dB is below the -200 dB floor, so the linear threshold is exactly 0. The ratio of 4 rules
  // out the shortcut for 1, leaving the level test alone to prevent 0 / 0.
  compressor.setThreshold(-250.0f);
  compressor.setRatio(4.0f);
  EXPECT_EQ(compressor.processSample(0, 0.0f), 0.0f);
  EXPECT_EQ(compressor.getGain(0), 1.0f);
}

TEST(DryWetMixer, RampsItsAmountOver441SamplesAndRefusesOtherShapes) {
  LogCapture log;
  DryWetMixer mixer;
  // With 0 as dry and 1 as wet, each output sample is the mix amount itself. 882 frames are twice
  // the ramp, so halfway, at 441, it is 0.5.
  auto dry = constantBlock(0.0f, 882);
  mixer.setDry(dry);
  auto wet = constantBlock(1.0f, 882);
  mixer.mix(wet, 1.0f);
  // A block of 441 frames or more reaches the target at its end, ramping across the block.
  EXPECT_NEAR(wet.getSample(0, 0), 0.0f, 1e-6f);
  EXPECT_NEAR(wet.getSample(0, 441), 0.5f, 1e-4f);
  EXPECT_EQ(mixer.getCurrentAmount(), 1.0f);
  // Shorter blocks move the amount by their share of the ramp.
  mixer.setDry(constantBlock(0.0f, 147));
  auto part = constantBlock(1.0f, 147);
  mixer.mix(part, 0.0f);
  // 147 of 441 frames are a third of the ramp, so the amount ends at 0.667; the last sample, 146,
  // is one step short of it at 0.669.
  EXPECT_NEAR(mixer.getCurrentAmount(), 1.0f - 147.0f / 441.0f, 1e-5f);
  EXPECT_NEAR(part.getSample(0, 146), 1.0f - 146.0f / 441.0f, 1e-4f);

  auto other = constantBlock(0.4f, 100);
  mixer.mix(other, 0.0f);
  EXPECT_EQ(other.getSample(0, 50), 0.4f);
  EXPECT_EQ(log.count("DryWet number of input and output channels/frames does not match."), 1);
}

}  // namespace
