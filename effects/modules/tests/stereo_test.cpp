/*
 * Drives the stereo processor with noise, impulses, clicks and sines, and compares the output with
 * gains and delays worked out by hand. Each case builds its own processor with the settings
 * already in place, runs buffers through it in place, then reads single samples or levels. The
 * crossfade case differs in changing a setting between two runs on one instance, so its second run
 * starts from the first run's state.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "effects/modules/utility/stereo.h"
#include "test_signals.h"

namespace tso {
namespace {

using testing::Channel;

constexpr double kRate = 48000.0;

struct Setting {
  const char* id;
  float value;
};

// Settings go in before prepare, whose reset snaps the ramps to them. Set afterwards, they would
// glide in, and the first samples would miss the expected gains.
std::unique_ptr<Stereo> makeStereo(std::initializer_list<Setting> settings) {
  auto stereo = std::make_unique<Stereo>();
  for (const Setting& s : settings) testing::set(*stereo, s.id, s.value);
  stereo->prepare(kRate, 512);
  return stereo;
}

TEST(StereoTest, DefaultsAndASingleChannelLeaveTheSignalUntouched) {
  auto stereo = makeStereo({});
  std::vector<Channel> channels{testing::noise(4096, 0.5f, 1), testing::noise(4096, 0.5f, 2)};
  const std::vector<Channel> input = channels;
  testing::run(*stereo, channels);
  EXPECT_EQ(channels, input);
  // These settings would alter a pair, so an unchanged result shows that one channel bypasses the
  // processing.
  auto wide = makeStereo({{"spread", 0.0f}, {"balance", 50.0f}});
  const Channel mono = testing::noise(2048, 0.5f, 3);
  EXPECT_EQ(testing::runMono(*wide, mono), mono);
}

// Spread 200 % doubles the side: (L + R) / 2 + 2 (L - R) / 2 = 1.5 L - 0.5 R. Full balance with
// the fold law gives the near side 0.7071 of both inputs, while the plain law just silences the
// far side.
TEST(StereoTest, SpreadScalesTheSideAndBalanceAttenuatesOrFoldsTheFarSide) {
  struct Case {
    std::initializer_list<Setting> settings;
    float leftGainL, leftGainR, rightGainL, rightGainR;  // output = gain x L + gain x R
  };
  const float h = 0.70710677f;
  const Case cases[] = {
      {{{"spread", 0.0f}}, 0.5f, 0.5f, 0.5f, 0.5f},
      {{{"spread", 200.0f}}, 1.5f, -0.5f, -0.5f, 1.5f},
      {{{"balance", 100.0f}}, 0.0f, 0.0f, 0.0f, 1.0f},
      {{{"balance", 100.0f}, {"pan_law", 1.0f}}, 0.0f, 0.0f, h, h},
      {{{"balance", -100.0f}, {"pan_law", 1.0f}}, h, h, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    auto stereo = makeStereo(c.settings);
    const Channel l = testing::noise(2048, 0.5f, 4);
    const Channel r = testing::noise(2048, 0.5f, 5);
    std::vector<Channel> channels{l, r};
    testing::run(*stereo, channels);
    for (int i = 0; i < 2048; i += 7) {
      const std::size_t k = std::size_t(i);
      ASSERT_NEAR(channels[0][k], c.leftGainL * l[k] + c.leftGainR * r[k], 1e-5f) << i;
      ASSERT_NEAR(channels[1][k], c.rightGainL * l[k] + c.rightGainR * r[k], 1e-5f) << i;
    }
  }
}

TEST(StereoTest, AChannelOffsetDelaysOneSideOfAnImpulse) {
  auto stereo = makeStereo({{"offset_side", 1.0f}, {"offset_ms", 10.0f}});
  std::vector<Channel> channels{testing::impulse(2000, 100), testing::impulse(2000, 100)};
  testing::run(*stereo, channels);
  // 10 ms at 48 kHz is 480 samples, so the left impulse moves from 100 to 580.
  EXPECT_EQ(testing::argMaxAbs(channels[0]), 580);
  EXPECT_NEAR(channels[0][580], 1.0f, 1e-6f);
  EXPECT_NEAR(channels[0][100], 0.0f, 1e-6f);
  EXPECT_NEAR(channels[1][100], 1.0f, 1e-6f);
  EXPECT_EQ(stereo->tailSeconds(), 0.01);
}

TEST(StereoTest, ANewOffsetCrossfadesBetweenTheTwoDelays) {
  auto stereo = makeStereo({{"offset_side", 2.0f}, {"offset_ms", 10.0f}});
  std::vector<Channel> warm{testing::constant(4800, 0.0f), testing::constant(4800, 0.0f)};
  testing::run(*stereo, warm);
  testing::set(*stereo, "offset_ms", 20.0f);
  // A click at the change: the 960-sample S-curve crossfade from the 480-sample to the 960-sample
  // read is half way when the old read passes the click, and over when the new one does.
  Channel right = testing::constant(3000, 0.0f);
  right[0] = 1.0f;
  std::vector<Channel> channels{testing::constant(3000, 0.0f), right};
  testing::run(*stereo, channels, 3000);
  // The fade weight at sample i uses (i + 1) / 960, hence 481 at sample 480, where the outgoing
  // read still carries about 0.498 of the click.
  const float x = 481.0f / 960.0f;
  EXPECT_NEAR(channels[1][480], 1.0f - x * x * (3.0f - 2.0f * x), 1e-5f);
  EXPECT_NEAR(channels[1][960], 1.0f, 1e-5f);
  EXPECT_EQ(testing::peak(channels[1], 961, 3000), 0.0f);
}

TEST(StereoTest, MonoBelowRemovesTheLowSideSignal) {
  // Opposite channels have no mid, so the level ratio is the gain of the side path. Measuring the
  // second half leaves out the filter's settling.
  const auto sideGain = [](float monoBelow, double hz) {
    auto stereo = makeStereo({{"mono_below", monoBelow}});
    Channel side = testing::sine(hz, kRate, 24000, 0.5f);
    Channel inverted = side;
    for (float& v : inverted) v = -v;
    std::vector<Channel> channels{side, inverted};
    testing::run(*stereo, channels);
    return testing::rms(channels[0], 12000, 24000) / testing::rms(side, 12000, 24000);
  };
  EXPECT_LT(testing::toDb(sideGain(150.0f, 40.0)), -25.0);
  EXPECT_NEAR(sideGain(150.0f, 2000.0), 1.0, 0.01);
  EXPECT_NEAR(sideGain(20.0f, 40.0), 1.0, 1e-6);  // 20 Hz is off
}

TEST(StereoTest, ARightSideOffsetInSideModeIsHeard) {
  // Side mode, right side: a negative injection, with every other setting neutral.
  auto stereo = makeStereo({{"offset_side", 2.0f}, {"offset_mode", 1.0f}, {"offset_ms", 5.0f}});
  std::vector<Channel> channels{testing::impulse(1000, 100), testing::impulse(1000, 100)};
  testing::run(*stereo, channels);
  // The impulse returns 240 samples later as side only: about -0.707 on the left and +0.707 on the
  // right.
  EXPECT_GT(std::fabs(channels[0][340]), 0.3f);
  EXPECT_NEAR(channels[0][340], -channels[1][340], 1e-6f);
}

}  // namespace
}  // namespace tso
