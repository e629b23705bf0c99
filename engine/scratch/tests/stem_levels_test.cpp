/*
 * Pins down the stem mixing arithmetic with fixed inputs and exact results. The first two tests
 * build levels through one helper and check which gain ramps a read needs and how much of the
 * plain track stays audible. The others check the conversion of seconds to frames, the handling of
 * odd numbers and ramped mixing into a stereo buffer. The tests share no state, so they can run in
 * any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/scratch/audio/stem_levels.h"
#include "engine/scratch/audio/stereo_buffer.h"

namespace tessaro::audio_engine::scratch {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// -1 leaves a level unset, while 0 is a set level: the cases below that end in one or the other
// expect different entries for the plain source.
StemLevels levels(double vocals, double drums, double bass, double melody, double vocalsHq = -1,
                  double instrumentalHq = -1, double stemsOn = -1) {
  return {vocals, drums, bass, melody, vocalsHq, instrumentalHq, stemsOn};
}

// An absent list reads "plain", so it can't be mistaken for an empty list, which gives an empty
// text. Each entry ends in a space, and to_string rounds to six decimals, so 1 - 0.6 still reads
// 0.400000.
std::string describe(const std::optional<std::vector<render::StemGain>>& gains) {
  if (!gains) return "plain";
  std::string text;
  for (const render::StemGain& g : *gains) {
    text += std::to_string(g.stem) + ":" + std::to_string(g.gainStart) + ">" + std::to_string(g.gainEnd) + " ";
  }
  return text;
}

TEST(StemLevels, ChangesOfAReadInOrder) {
  const StemLevels none = levels(-1, -1, -1, -1);
  const StemLevels all = levels(1, 1, 1, 1);
  struct Case {
    StemLevels start, end;
    bool withoutPlain;
    std::string expected;
  };
  // Stem 0 is the plain source. With drums at 0.3 and bass at 0.6 it starts at 1 - 0.6 = 0.4,
  // going by the loudest stem and not the sum. It gets no entry when both ends have a level set or
  // withoutPlain is true.
  for (const Case& c : std::vector<Case>{
           {none, none, false, "plain"},
           {all, all, false, "plain"},
           {none, all, false, "plain"},
           {levels(0.5, -1, -1, -1), none, false, "0:0.500000>1.000000 1:0.500000>0.000000 "},
           {levels(0.5, -1, -1, -1), levels(0, -1, -1, -1), false, "1:0.500000>0.000000 "},
           {levels(0.8, -1, -1, -1, 0.2), levels(0.8, -1, -1, -1, 0.2), false, "9:0.200000>0.200000 "},
           {levels(-1, 0.3, 0.6, -1), none, false, "0:0.400000>1.000000 2:0.300000>0.000000 3:0.600000>0.000000 "},
           {levels(-1, 0.3, 0.6, -1), none, true, "2:0.300000>0.000000 3:0.600000>0.000000 "},
           {levels(-1, -1, -1, 0.7, -1, 0.9), levels(-1, -1, -1, 0.2, -1, -1), false,
            "4:0.700000>0.200000 10:0.900000>0.000000 "},
           {levels(-1, -1, -1, -1, -1, 0.9), none, false, "0:0.100000>1.000000 10:0.900000>0.000000 "},
           // Levels of 0 or below at both ends add nothing but still count as set.
           {levels(0, 0, 0, 0), levels(0, 0, 0, 0), false, "plain"},
       }) {
    EXPECT_EQ(describe(stemLevelChanges(c.start, c.end, c.withoutPlain)), c.expected);
  }
  // A level that is not a number fails every comparison: the plain source's share is NaN.
  const auto withNaN = stemLevelChanges(levels(kNaN, -1, -1, -1), none, false);
  ASSERT_TRUE(withNaN);
  // The one entry is the plain source's: a NaN level is not above 0, so the vocals add none.
  ASSERT_EQ(withNaN->size(), 1u);
  EXPECT_TRUE(std::isnan((*withNaN)[0].gainStart));
  EXPECT_EQ((*withNaN)[0].gainEnd, 1);
}

TEST(StemLevels, TrackShare) {
  EXPECT_EQ(levels(-1, -1, -1, -1).trackShare(), 1);
  EXPECT_DOUBLE_EQ(levels(0.25, -1, -1, -1).trackShare(), 0.75);
  EXPECT_EQ(levels(0.25, -1, -1, -1, -1, -1, 1).trackShare(), 0);
  EXPECT_EQ(levels(-1, -1, 1.5, -1).trackShare(), 0);
  EXPECT_DOUBLE_EQ(levels(-1, -1, -1, -1, -1, 0.4).trackShare(), 0.6);
}

TEST(StemLevels, FrameRangesAndValueChecks) {
  using Range = std::pair<std::int64_t, std::int64_t>;
  // A start and an end in seconds become a first frame and a count: 0.1 to 0.2 s gives 4410 and
  // 8820 - 4410 = 4410. An empty, reversed, NaN or overflowing range still yields one frame.
  EXPECT_EQ(frameRange(0, 0, 44100), Range(0, 1));
  EXPECT_EQ(frameRange(-1, 0.5, 44100), Range(0, 22050));
  EXPECT_EQ(frameRange(1.0, 0.5, 44100), Range(44100, 1));
  EXPECT_EQ(frameRange(0.1, 0.2, 44100), Range(4410, 4410));
  EXPECT_EQ(frameRange(kNaN, kNaN, 44100), Range(0, 1));
  EXPECT_EQ(frameRange(0, 1e300, 44100), Range(0, 1));

  for (const std::optional<double>& unit : {std::optional<double>{}, std::optional<double>{1.0}, std::optional<double>{0.0},
                                             std::optional<double>{-2.0}, std::optional<double>{kNaN}}) {
    EXPECT_TRUE(isUnitFactor(unit));
  }
  EXPECT_FALSE(isUnitFactor(0.5));
  EXPECT_FALSE(isUnitFactor(2.0));
  EXPECT_EQ(positiveOrNone(2.5), 2.5);
  EXPECT_EQ(positiveOrNone(0.0), std::nullopt);
  EXPECT_EQ(positiveOrNone(std::numeric_limits<double>::infinity()), std::nullopt);
  EXPECT_EQ(atLeastOne(0.2), 1);
  EXPECT_EQ(atLeastOne(3), 3);
  EXPECT_TRUE(std::isnan(atLeastOne(kNaN)));
}

TEST(StereoBuffer, AddRampedRampsTowardsTheEndGain) {
  const std::vector<float> ones(8, 1.0f), twos(8, 2.0f);
  StereoBuffer buffer(4);
  // The ramp spans the buffer's 4 frames, not the 8 offered, so the gain grows by 0.25 a frame and
  // the last frame stays one step short of 1.
  buffer.addRamped(ones.data(), twos.data(), 8, 0.0, 1.0);
  EXPECT_EQ(buffer.left, (std::vector<float>{0, 0.25f, 0.5f, 0.75f}));
  EXPECT_EQ(buffer.right, (std::vector<float>{0, 0.5f, 1.0f, 1.5f}));
  StereoBuffer one(1);
  one.addRamped(ones.data(), twos.data(), 1, 0.3, 0.9);
  EXPECT_FLOAT_EQ(one.left[0], 0.3f);
  StereoBuffer none(3);
  none.addRamped(ones.data(), twos.data(), 0, 1, 1);
  EXPECT_EQ(none.left, std::vector<float>(3, 0.0f));
  EXPECT_EQ(StereoBuffer::ofFrames(3.7).frames(), 3);
  EXPECT_EQ(StereoBuffer::ofFrames(-2).frames(), 0);
  EXPECT_EQ(StereoBuffer::ofFrames(kNaN).frames(), 0);
}

}  // namespace
}  // namespace tessaro::audio_engine::scratch
