// The production limiter's shortcuts (no log10 under the quiet level, a dB taken once for the
// envelope and the look-ahead, no tanh without soft clip, the spreading weights worked out once)
// change no output bit: it is compared with the limiter computed straight from its formulas. Nor do
// the dry/wet mixer's dry copy that it leaves out for a mix staying wet, and the feedback delay's
// line delay, set only when it changes.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "effects/lanes/stages/feedback_delay.h"
#include "effects/lanes/stages/limiter.h"
#include "effects/lanes/stages/production_effects.h"
#include "effects/lanes/stages/quiet_level_cache.h"
#include "effects/lanes/tests/reference_limiter.h"

namespace {

using Signal = std::function<float(long frame, int channel)>;

struct Setting {
  const char* id;
  float value;
};

struct Config {
  std::string name;
  std::vector<Setting> settings;
};

std::uint32_t bitsOf(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

Signal noise(float sigma, unsigned seed) {
  auto generator = std::make_shared<std::mt19937>(seed);
  auto values = std::make_shared<std::normal_distribution<float>>(0.0f, sigma);
  return [generator, values](long, int) { return (*values)(*generator); };
}

// Levels a hair either side of the quiet level of a ceiling of -0.2 dB and the knee width below,
// with the input gain at 0 dB and no soft clip, so that they reach the detector as they are.
Signal aroundQuietLevel(float kneeDb) {
  const float quiet = QuietLevelCache::compute(-0.2f, kneeDb);
  return [quiet](long frame, int channel) {
    const long step = (frame * 7 + channel * 3) % 201 - 100;
    float level = quiet;
    for (long i = 0; i < std::labs(step); ++i) level = std::nextafter(level, step < 0 ? 0.0f : 2.0f);
    const float scaled = frame % 3 == 0 ? level * (1.0f + float(step) * 1e-4f) : level;
    return frame % 2 == 0 ? scaled : -scaled;
  };
}

std::vector<std::pair<std::string, Signal>> signals() {
  const auto loud = noise(0.6f, 1);
  const auto quiet = noise(0.01f, 2);
  const auto spiky = noise(0.3f, 3);
  return {
      {"loud noise", loud},
      {"quiet noise", quiet},
      {"silence and signed zeros", [](long frame, int channel) { return (frame + channel) % 3 == 0 ? -0.0f : 0.0f; }},
      {"bursts", [spiky](long frame, int channel) { return spiky(frame, channel) * ((frame / 1500) % 2 == 0 ? 0.1f : 4.0f); }},
      {"denormals", [](long frame, int channel) {
         const float values[] = {1e-40f, -1e-42f, FLT_MIN, -FLT_MIN, 1e-45f, -0.0f, 0.0f, 1e-38f};
         return values[std::size_t(frame + channel) % 8];
       }},
      {"near the quiet level", aroundQuietLevel(0.001f)},
      {"near the quiet level, wide knee", aroundQuietLevel(3.0f)},
      {"one channel silent", [loud](long frame, int channel) { return channel == 0 ? loud(frame, channel) : 0.0f; }},
      {"infinities and NaN", [loud](long frame, int channel) {
         if (frame == 3000 && channel == 0) return std::numeric_limits<float>::infinity();
         if (frame == 3500 && channel == 1) return -std::numeric_limits<float>::infinity();
         if (frame == 9000) return std::numeric_limits<float>::quiet_NaN();
         return loud(frame, channel);
       }},
  };
}

std::vector<Config> configs() {
  std::vector<Config> all;
  const std::pair<const char*, float> clips[] = {{"no soft clip", 0.0f}, {"soft clip -0", -0.0f},
                                                 {"soft clip 0.05", 0.05f}, {"soft clip 1", 1.0f}};
  struct Shape {
    const char* name;
    std::vector<Setting> settings;
  };
  const Shape shapes[] = {
      {"export master", {{"production_effects_limiter_gain", -2}, {"production_effects_limiter_release", 250},
                         {"production_effects_limiter_knee", 0}, {"production_effects_limiter_lookahead", 8},
                         {"production_effects_limiter_stereo_link", 0.25f}}},
      {"defaults", {}},
      {"no look-ahead, unlinked, wide knee", {{"production_effects_limiter_lookahead", 0},
                                              {"production_effects_limiter_stereo_link", 0},
                                              {"production_effects_limiter_knee", 6},
                                              {"production_effects_limiter_gain", 0}}},
      {"fully linked, slow", {{"production_effects_limiter_stereo_link", 1}, {"production_effects_limiter_attack", 5},
                              {"production_effects_limiter_release", 500}, {"production_effects_limiter_lookahead", 16},
                              {"production_effects_limiter_gain", 0}, {"production_effects_limiter_knee", 1}}},
  };
  for (const float mode : {0.0f, 1.0f}) {
    for (const auto& [clipName, clip] : clips) {
      for (const Shape& shape : shapes) {
        Config config{std::string(shape.name) + ", " + clipName + (mode != 0 ? ", envelope in dB" : ", linear envelope"),
                      shape.settings};
        config.settings.push_back({"production_effects_limiter_soft_clip", clip});
        config.settings.push_back({"production_effects_limiter_envelope_mode", mode});
        all.push_back(config);
      }
    }
  }
  return all;
}

// Runs both limiters over the same blocks of varied sizes, with the ceiling and gain moving, the
// envelope mode switched and the limiter switched off and on between blocks.
void expectSameBits(const Config& config, const Signal& signal) {
  ParameterLayout layout = ProductionEffects::createParameterLayout();
  const auto set = [&layout](const char* id, float value) { layout.findParameter(id)->setValue(value); };
  set("production_effects_limiter_enabled", 1);
  for (const Setting& setting : config.settings) set(setting.id, setting.value);
  Limiter limiter(layout);
  ReferenceLimiter reference(layout);
  const float mode = layout.findParameter("production_effects_limiter_envelope_mode")->getValue();

  const int sizes[] = {2048, 1, 17, 1000, 2048, 2048, 512, 2048, 333, 2048, 2048, 2048};
  long frame = 0;
  for (std::size_t b = 0; b < std::size(sizes); ++b) {
    if (b == 2) set("production_effects_limiter_ceiling", -6.0f);
    if (b == 4) set("production_effects_limiter_gain", 6.0f);
    if (b == 5) set("production_effects_limiter_ceiling", -0.2f);
    if (b == 7) set("production_effects_limiter_envelope_mode", 1.0f - mode);
    if (b == 8) set("production_effects_limiter_enabled", 0);
    if (b == 9) set("production_effects_limiter_enabled", 1);
    if (b == 10) set("production_effects_limiter_lookahead", 3);
    juce::AudioBuffer<float> ours(2, sizes[b]);
    for (int i = 0; i < sizes[b]; ++i)
      for (int c = 0; c < 2; ++c) ours.setSample(c, i, signal(frame + i, c));
    juce::AudioBuffer<float> theirs(ours);
    limiter.process(ours);
    reference.process(theirs);
    for (int c = 0; c < 2; ++c) {
      for (int i = 0; i < sizes[b]; ++i) {
        ASSERT_EQ(bitsOf(ours.getSample(c, i)), bitsOf(theirs.getSample(c, i)))
            << "block " << b << ", channel " << c << ", frame " << i << ": " << ours.getSample(c, i) << " against "
            << theirs.getSample(c, i);
      }
    }
    ASSERT_EQ(bitsOf(limiter.getGainReduction()), bitsOf(reference.getGainReduction())) << "block " << b;
    frame += sizes[b];
  }
}

TEST(LimiterExactness, MatchesTheFormulasBitForBit) {
  for (const Config& config : configs()) {
    for (const auto& [signalName, signal] : signals()) {
      SCOPED_TRACE(config.name + "; " + signalName);
      expectSameBits(config, signal);
      if (HasFatalFailure()) return;
    }
  }
}

// Every level under the quiet level, down to 0, denormals and negatives, has an exactly -0 knee
// reduction for ceilings along the smoother's ramps and knees from the smallest to the widest, and
// the quiet level stays within 0.02 dB of the knee's lower end, so that the shortcut covers
// nearly all of the levels it can.
TEST(LimiterQuietLevel, BelowItTheReductionIsExactlyMinusZero) {
  std::vector<float> ceilings = {0.0f, -0.2f, -6.0f, -24.0f, -12.345f};
  juce::SmoothedValue<float> ramp(-0.2f);
  ramp.reset(441);
  ramp.setTargetValue(-24.0f);
  for (int i = 0; i < 441; ++i) ceilings.push_back(ramp.getNextValue());
  ramp.setTargetValue(0.0f);
  for (int i = 0; i < 441; ++i) ceilings.push_back(ramp.getNextValue());
  std::mt19937 generator(7);
  for (const float ceiling : ceilings) {
    for (const float knee : {0.00001f, 0.001f, 0.5f, 3.0f, 6.0f}) {
      const float quiet = QuietLevelCache::compute(ceiling, knee);
      ASSERT_GT(quiet, 0.0f);
      EXPECT_NEAR(20.0 * std::log10(double(quiet)), double(ceiling) - knee - QuietLevelCache::kMarginDb, 1e-5);
      std::vector<float> levels = {0.0f, -0.0f, 1e-45f, 1e-40f, FLT_MIN, 1e-5f, 1e-4f, -quiet, -1.0f};
      float level = quiet;
      for (int i = 0; i < 2000; ++i) levels.push_back(level = std::nextafter(level, 0.0f));
      std::uniform_real_distribution<float> below(0.0f, quiet);
      for (int i = 0; i < 2000; ++i) levels.push_back(below(generator));
      for (const float v : levels) {
        ASSERT_LT(v, quiet);
        const float reduction = -Limiter::kneeReduction(juce::Decibels::gainToDecibels(v) - ceiling, knee);
        ASSERT_EQ(bitsOf(reduction), bitsOf(-0.0f)) << v << " under " << quiet << ", ceiling " << ceiling << ", knee " << knee;
      }
      // Just above the knee's lower end the reduction is no longer 0: the margin is no wider than it says.
      const float overKnee = float(std::pow(10.0, (double(ceiling) - knee + 0.01) / 20.0));
      EXPECT_LT(-Limiter::kneeReduction(juce::Decibels::gainToDecibels(overKnee) - ceiling, knee), 0.0f);
    }
  }
}

TEST(LimiterKneeShortcut, IsTheNegatedKneeCurveBitForBit) {
  const float infinity = std::numeric_limits<float>::infinity();
  for (const float knee : {0.00001f, 0.001f, 1.0f, 6.0f}) {
    std::vector<float> overshoots = {-knee, knee, 0.0f, -0.0f, -2 * knee, -100.0f, 30.0f, infinity, -infinity,
                                     std::numeric_limits<float>::quiet_NaN(), 1e-40f, -1e-40f};
    for (const float start : {-knee, knee, 0.0f}) {
      float below = start;
      float above = start;
      for (int i = 0; i < 300; ++i) {
        overshoots.push_back(below = std::nextafter(below, -infinity));
        overshoots.push_back(above = std::nextafter(above, infinity));
      }
    }
    for (const float overshoot : overshoots) {
      ASSERT_EQ(bitsOf(Limiter::reductionDb(overshoot, knee)), bitsOf(-Limiter::kneeReduction(overshoot, knee)))
          << overshoot << " over, knee " << knee;
    }
  }
}

TEST(LimiterQuietLevel, IsZeroWhereTheShortcutCannotHold) {
  // The -100 dB floor reaches the knee, or the values are out of any range the layout allows.
  EXPECT_EQ(QuietLevelCache::compute(-95.0f, 6.0f), 0.0f);
  EXPECT_EQ(QuietLevelCache::compute(std::numeric_limits<float>::quiet_NaN(), 1.0f), 0.0f);
  EXPECT_EQ(QuietLevelCache::compute(-0.2f, std::numeric_limits<float>::quiet_NaN()), 0.0f);
  EXPECT_EQ(QuietLevelCache::compute(std::numeric_limits<float>::infinity(), 1.0f), 0.0f);
  EXPECT_EQ(QuietLevelCache::compute(5000.0f, 1.0f), 0.0f);
  QuietLevelCache cache;
  EXPECT_EQ(cache.below(-0.2f, 0.001f), QuietLevelCache::compute(-0.2f, 0.001f));
  EXPECT_EQ(cache.below(-3.0f, 0.001f), QuietLevelCache::compute(-3.0f, 0.001f));
}

// The feedback delay as written out: the line's delay set at every sample.
class ReferenceFeedbackDelay {
 public:
  explicit ReferenceFeedbackDelay(float maximumSeconds) {
    line.setMaximumDelayInSamples(int(std::ceil(double(maximumSeconds) * 44100.0)));
    line.prepare({44100.0, 2048, 2});
    maximum = float(line.getMaximumDelayInSamples());
    for (SmoothedParameter* gain : {&send, &dry, &wet}) gain->setRampLength(0.001f);
    delay.setRampLength(1.0f);
  }
  void reset(float sendGain, float seconds, float dryGain, float wetGain) {
    send.setCurrentAndTargetValue(sendGain);
    delay.setCurrentAndTargetValue(seconds * 44100.0f);
    dry.setCurrentAndTargetValue(dryGain);
    wet.setCurrentAndTargetValue(wetGain);
    line.reset();
  }
  void process(juce::AudioBuffer<float>& block, float sendGain, float seconds, float feedback, float dryGain,
               float wetGain) {
    send.setTargetValue(sendGain);
    delay.setTargetValue(seconds * 44100.0f);
    dry.setTargetValue(dryGain);
    wet.setTargetValue(wetGain);
    for (int i = 0; i < block.getNumSamples(); ++i) {
      line.setDelay(std::clamp(delay.getNextValue(), 1.0f, maximum));
      const float g = send.getNextValue();
      const float d = dry.getNextValue();
      const float w = wet.getNextValue();
      for (int c = 0; c < 2; ++c) {
        const float x = block.getSample(c, i);
        const float y = line.popSample(c) * feedback;
        line.pushSample(c, x * g + y);
        block.setSample(c, i, y * w + x * d);
      }
    }
  }

 private:
  SmoothedParameter send, delay, dry, wet;
  juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> line;
  float maximum = 0.0f;
};

TEST(FeedbackDelayExactness, SettingTheLineDelayOnlyWhenItChangesChangesNoBit) {
  FeedbackDelay ours(8.0f);
  ours.skipWhenSilent = false;
  ReferenceFeedbackDelay theirs(8.0f);
  ours.reset(1, 2, 1, 0);
  theirs.reset(1, 2, 1, 0);
  const auto source = noise(0.5f, 12);
  struct Step {
    float send, seconds, feedback, dry, wet;
    int frames;
  };
  // Recording, echoing, a time gliding over a second and back, a time under one sample, beyond the maximum.
  const Step steps[] = {{1, 2, 0, 1, 0, 2048},     {1, 2, 0, 1, 0, 2048},       {0, 2, 0.4f, 0, 1, 2048},
                        {0, 0.5f, 0.4f, 0, 1, 2048}, {0, 0.5f, 0.4f, 0, 1, 30000}, {1, 0, 0.9f, 1, 0.5f, 3000},
                        {1, 9, 0.5f, 1, 1, 2048},   {1, 0.25f, 0.5f, 1, 1, 60000}, {1, 0.25f, 0.5f, 1, 1, 1000}};
  long frame = 0;
  for (std::size_t s = 0; s < std::size(steps); ++s) {
    for (int done = 0; done < steps[s].frames; done += 2048) {
      const int frames = std::min(2048, steps[s].frames - done);
      juce::AudioBuffer<float> mine(2, frames);
      for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c) mine.setSample(c, i, source(frame + i, c));
      juce::AudioBuffer<float> reference(mine);
      const Step& t = steps[s];
      ours.process(mine, t.send, t.seconds, t.feedback, t.dry, t.wet);
      theirs.process(reference, t.send, t.seconds, t.feedback, t.dry, t.wet);
      for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
          ASSERT_EQ(bitsOf(mine.getSample(c, i)), bitsOf(reference.getSample(c, i))) << "step " << s << ", frame " << i;
      frame += frames;
    }
  }
}

}  // namespace
