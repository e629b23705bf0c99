/*
 * Checks the beat map's conversions between beats and seconds against small tables worked out by
 * hand, then against a long uneven map with random beats from a fixed seed. Further tests lay a
 * scope's timing over the table and check which of the two answers inside, before and after its
 * range. The last one covers the beat number and index rules.
 */
#include "engine/timeline/beats/beat_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace tessaro::audio_engine::timeline::runtime {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

BeatMap steadyMap(int beats, double secondsPerBeat) {
  BeatMap map;
  for (int i = 0; i < beats; ++i) map.entries.push_back({i * secondsPerBeat, secondsPerBeat, true});
  map.endSeconds = beats * secondsPerBeat;
  return map;
}

// Each entry is a start in seconds and a length; the first belongs to beat startBeat.
std::shared_ptr<const ScopeBeatTiming> timing(double startBeat, std::vector<ScopeBeatTiming::Entry> entries) {
  auto result = std::make_shared<ScopeBeatTiming>();
  result->mapStartBeat = startBeat;
  result->entries = std::move(entries);
  return result;
}

TEST(BeatMap, TableLookupsBothWays) {
  BeatMap map = steadyMap(4, 0.5);
  struct Case {
    double beat;
    double seconds;
  };
  // Beat 4, the entry count, still gives the end of the map, but anything beyond it gives 0. The
  // last case is 2^32 + 1.5: its beat number wraps to 1 and the half beat is kept, so 0.5 + 0.25 =
  // 0.75.
  for (const Case& c : {Case{1.5, 0.75}, Case{4, 2.0}, Case{4.5, 0}, Case{-0.5, 0}, Case{0, 0},
                        Case{4294967297.5, 0.75}}) {
    EXPECT_EQ(map.secondsAt(c.beat), c.seconds) << c.beat;
  }
  EXPECT_TRUE(std::isnan(map.secondsAt(nan)));  // beat number 0, then NaN x its duration
  // Here seconds is the input and beat the answer. The first guess is the rounded share of the
  // map: 1.75 of 2 seconds is beat 3.5, which rounds to 4, the entry count, so the answer is the
  // end. 1.625 gives 3.25, rounds to 3 and is found exactly.
  for (const Case& c : {Case{1.5, 0.75}, Case{0, -1}, Case{4, 5}, Case{4, 1.9}, Case{0, 0}, Case{0, nan},
                        Case{3.25, 1.625}, Case{4, 1.75}}) {
    EXPECT_EQ(map.beatAt(c.seconds), c.beat) << c.seconds;
  }
  // In this loop seconds holds the expected beat length.
  for (const Case& c : {Case{-0.5, 0}, Case{4, 0}, Case{1.2, 0.5}, Case{nan, 0.5}}) {
    EXPECT_EQ(map.secondsPerBeatAt(c.beat), c.seconds) << c.beat;
  }

  map.entries[2].present = false;
  EXPECT_EQ(map.secondsAt(2.5), 0.0);
  EXPECT_EQ(map.beatAt(1.2), 0.0);  // the first guess, beat 2, is absent
  EXPECT_EQ(map.secondsPerBeatAt(2), 0.0);
  EXPECT_EQ(map.entryAt(2), nullptr);
  EXPECT_EQ(map.entryAt(1.5), nullptr);
  EXPECT_EQ(map.entryAt(1), &map.entries[1]);
}

TEST(BeatMap, SearchFindsEveryPresentBeatOfAnUnevenMap) {
  // Tempo ramps from 90 to 170 bpm and back: the first guess is often far off.
  BeatMap map;
  double seconds = 0;
  for (int i = 0; i < 600; ++i) {
    const double bpm = 130 + 40 * std::sin(i / 40.0);
    map.entries.push_back({seconds, 60 / bpm, true});
    seconds += 60 / bpm;
  }
  map.endSeconds = seconds;
  std::mt19937 random(7);
  std::uniform_real_distribution<double> beats(0, 599.5);
  for (int i = 0; i < 2000; ++i) {
    const double beat = beats(random);
    const double time = map.secondsAt(beat);
    // In the last half beat (in proportion) the first guess already reaches the entry count.
    if (time >= map.endSeconds * 599.5 / 600) continue;
    // Compared in seconds, after a trip from time to beat and back.
    EXPECT_NEAR(map.secondsAt(map.beatAt(time)), time, 1e-9) << beat;
  }
}

TEST(BeatMap, OverrideTakesPrecedenceInsideItsRange) {
  // The table is empty: any answer inside the override's range comes from the override.
  BeatMap bare;
  // Beats 8, 9 and 10 start at 100, 100.25 and 100.75, and the range ends at beat 11, at 101.15.
  // Before the range the first length runs on backwards: beat 7.5 is 100 - 0.5 x 0.25 = 99.875,
  // and second 99.5 is beat 8 - 0.5 / 0.25 = 6.
  BeatMap map = bare.withOverride(timing(8, {{100, 0.25}, {100.25, 0.5}, {100.75, 0.4}}));
  ASSERT_NE(map.override, nullptr);
  EXPECT_EQ(map.secondsAt(8.5), 100.125);
  EXPECT_EQ(map.secondsAt(9), 100.25);
  EXPECT_EQ(map.secondsAt(7.5), 99.875);
  EXPECT_DOUBLE_EQ(map.secondsAt(11), 101.15);
  EXPECT_EQ(map.beatAt(100.5), 9.5);
  EXPECT_EQ(map.beatAt(99.5), 6.0);
  EXPECT_NEAR(map.beatAt(101.15), 11.0, 1e-12);
  EXPECT_EQ(map.secondsPerBeatAt(9.9), 0.5);
  EXPECT_EQ(map.secondsPerBeatAt(12), 0.0);
  EXPECT_EQ(map.secondsAt(nan), 0.0);

  // Without a positive first length the table answers before the range.
  BeatMap table = steadyMap(16, 0.5);
  const BeatMap flat = table.withOverride(timing(8, {{100, 0}, {100, 0}}));
  EXPECT_EQ(flat.secondsAt(7.5), 3.75);
  EXPECT_EQ(flat.secondsAt(9.5), 100.0);
  EXPECT_EQ(flat.beatAt(100), 16.0);  // a length of 0: the table's first guess passes its end
}

TEST(BeatMap, WithOverrideOfNothingOrAnEmptyTiming) {
  const BeatMap table = steadyMap(4, 0.5);
  EXPECT_EQ(table.withOverride(nullptr).override, nullptr);
  EXPECT_EQ(table.withOverride(timing(0, {})).override, nullptr);
  const BeatMap copy = table.withOverride(timing(0, {{0, 0.5}}));
  EXPECT_EQ(copy.entries, table.entries);
  EXPECT_EQ(copy.endSeconds, 2.0);
}

// Flooring comes before the wrap to 32 bits, so -0.5 is beat -1 and not 0, and 2^31 becomes -2^31.
// NaN and infinity give 0.
TEST(BeatNumber, FloorsThenWrapsLikeJavaScript) {
  EXPECT_EQ(beatNumber(-0.5), -1);
  EXPECT_EQ(beatNumber(3.9), 3);
  EXPECT_EQ(beatNumber(nan), 0);
  EXPECT_EQ(beatNumber(INFINITY), 0);
  EXPECT_EQ(beatNumber(4294967296.0 + 7.5), 7);
  EXPECT_EQ(beatNumber(2147483648.0), -2147483648);
  // An index must be whole, at least 0 and below the count.
  EXPECT_TRUE(isWholeIndex(0, 1));
  EXPECT_FALSE(isWholeIndex(-0.0 - 1, 3));
  EXPECT_FALSE(isWholeIndex(1.5, 3));
  EXPECT_FALSE(isWholeIndex(3, 3));
  EXPECT_FALSE(isWholeIndex(nan, 3));
}

}  // namespace
}  // namespace tessaro::audio_engine::timeline::runtime
