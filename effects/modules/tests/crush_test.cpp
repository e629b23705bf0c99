#include <cmath>
#include <set>

#include <gtest/gtest.h>

#include "effects/modules/distortion/crush.h"
#include "test_signals.h"

namespace tso {
namespace {

using testing::Channel;

constexpr double kRate = 48000.0;

struct Setting {
  const char* id;
  float value;
};

std::unique_ptr<Crush> makeCrush(std::initializer_list<Setting> settings) {
  auto crush = std::make_unique<Crush>();
  for (const Setting& s : settings) testing::set(*crush, s.id, s.value);
  crush->prepare(kRate, 512);
  return crush;
}

TEST(CrushTest, BitsSetTheQuantisationStep) {
  struct Case {
    float bits;
    float step;
  };
  const Case cases[] = {{16.0f, 0x1p-15f}, {8.0f, 0x1p-7f}, {4.0f, 0.125f}, {1.0f, 1.0f}};
  for (const Case& c : cases) {
    auto crush = makeCrush({{"bits", c.bits}, {"rate_hz", 24000.0f}, {"pre_filter", 0.0f}});
    const Channel out = testing::runMono(*crush, testing::sine(997.0, kRate, 4800, 0.9f));
    // The dry mix at amount 1 (x + (z - x)) leaves only a rounding error on the held steps.
    std::set<float> levels;
    for (float v : out) {
      const float units = v / c.step;
      ASSERT_NEAR(units, std::nearbyint(units), 0.01f) << c.bits << " " << v;
      levels.insert(std::nearbyint(units) * c.step);
    }
    if (c.bits == 1.0f) {
      EXPECT_EQ(levels, (std::set<float>{-1.0f, 0.0f, 1.0f}));
    }
    if (c.bits == 4.0f) {
      EXPECT_EQ(levels.size(), 15u);  // -0.875 .. 0.875
    }
  }
}

TEST(CrushTest, AHoldRateAtHalfTheSampleRateTakesEverySecondSample) {
  auto crush = makeCrush({{"bits", 16.0f}, {"rate_hz", 24000.0f}, {"pre_filter", 0.0f}});
  const Channel in = testing::noise(1000, 0.5f, 1);
  const Channel out = testing::runMono(*crush, in);
  for (int i = 0; i + 1 < 1000; i += 2) {
    ASSERT_NEAR(out[std::size_t(i)], out[std::size_t(i + 1)], 1e-6f) << i;
    ASSERT_NEAR(out[std::size_t(i)], in[std::size_t(i)], 0x1p-16f) << i;
  }
}

TEST(CrushTest, DitherScalesWithTheLevelSoSilenceStaysSilent) {
  auto crush = makeCrush({{"bits", 4.0f}, {"dither", 100.0f}});
  EXPECT_EQ(testing::peak(testing::runMono(*crush, testing::constant(4800, 0.0f))), 0.0f);
  // With dither a steady level between two steps comes out on both of them.
  const Channel out = testing::runMono(*crush, testing::constant(9600, 0.3f));
  std::set<float> levels(out.begin() + 4800, out.end());
  EXPECT_GE(levels.size(), 2u);
  auto plain = makeCrush({{"bits", 4.0f}});
  const Channel rounded = testing::runMono(*plain, testing::constant(9600, 0.3f));
  EXPECT_NEAR(rounded.back(), 0.25f, 1e-6f);
}

TEST(CrushTest, AtAmountZeroItIdlesAndLeavesTheAudio) {
  auto crush = makeCrush({{"mix", 0.0f}});
  EXPECT_FALSE(crush->active());
  const Channel in = testing::noise(2048, 0.5f, 2);
  EXPECT_EQ(testing::runMono(*crush, in), in);
  testing::set(*crush, "mix", 100.0f);
  EXPECT_NE(testing::runMono(*crush, in), in);
  EXPECT_TRUE(crush->active());
  testing::set(*crush, "mix", 0.0f);
  testing::runMono(*crush, in);  // the 10 ms amount ramp falls to 0, then it idles
  EXPECT_FALSE(crush->active());
  EXPECT_EQ(testing::runMono(*crush, in), in);
}

TEST(CrushTest, HeldValuesSitAtTheCrossingInstants) {
  // 3000 Hz at 48 kHz holds every 16 samples; the held value is the ramp interpolated at the
  // crossing, so a ramp comes out as evenly spaced steps.
  auto crush = makeCrush({{"bits", 16.0f}, {"rate_hz", 3000.0f}, {"pre_filter", 0.0f}});
  Channel ramp(960);
  for (int i = 0; i < 960; ++i) ramp[std::size_t(i)] = float(i) / 960.0f;
  const Channel out = testing::runMono(*crush, ramp);
  std::set<float> steps;
  for (int i = 32; i + 16 < 960; i += 16) steps.insert(std::round((out[std::size_t(i + 16)] - out[std::size_t(i)]) * 960.0f));
  EXPECT_EQ(steps, (std::set<float>{16.0f}));
}

}  // namespace
}  // namespace tso
