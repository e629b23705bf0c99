/*
 * Checks each step from a model's beat activation to the JSON of a beat grid on small hand-made
 * inputs, without loading a model. Activations with peaks at known frames go into trackBeats,
 * which has to return those frames, decoded whole or in blocks, and to stop when asked. Beat times
 * in seconds go into fillBeatGaps and fitBeatGrid, which have to close gaps and choose the tier.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "analysis/beatgrid/beat_grid_fit.h"
#include "analysis/beatgrid/beat_grid_pipeline.h"
#include "analysis/beatgrid/beat_tracker.h"
#include "analysis/ipc/exception.h"

namespace tessaro::inference::beatgrid {
namespace {

// Low activation with a peak of 0.9 at each beat frame and 0.5 on its neighbours.
std::vector<float> activationWithBeats(int frames, const std::vector<int>& beats) {
  std::vector<float> activation(static_cast<std::size_t>(frames), 0.02f);
  // The neighbours are written before the peaks, so when two beats are one frame apart, the 0.5 of
  // one cannot overwrite the 0.9 of the other.
  for (const int beat : beats) {
    for (const int d : {-1, 1}) {
      if (beat + d >= 0 && beat + d < frames) activation[static_cast<std::size_t>(beat + d)] = 0.5f;
    }
  }
  // Unlike the neighbours, the beats are not range-checked here: each must lie in 0 .. frames - 1.
  for (const int beat : beats) activation[static_cast<std::size_t>(beat)] = 0.9f;
  return activation;
}

// The interval must be positive, or the loop would not end. every(60, 30, 1200) gives the 20 beats
// 30, 90 .. 1170.
std::vector<int> every(int interval, int from, int frames) {
  std::vector<int> beats;
  for (int f = from; f < frames; f += interval) beats.push_back(f);
  return beats;
}

TEST(BeatStateSpace, TempoIntervalsFollowTheLimitsAndTheTempoCount) {
  const BeatgridParams defaults;
  const BeatStateSpace space = makeBeatStateSpace(defaults);
  ASSERT_EQ(space.intervals.size(), 176u);  // 25 (240 BPM) to 200 (30 BPM) frames
  EXPECT_EQ(space.intervals.front(), 25);
  EXPECT_EQ(space.intervals.back(), 200);
  // One state for each frame of each interval: 25 + 26 + .. + 200 = 19800. The second tempo's
  // states start right after the first one's 25.
  EXPECT_EQ(space.stateCount, (25 + 200) * 176 / 2);
  EXPECT_EQ(space.firstStates[1], 25);

  BeatgridParams few = defaults;
  few.numTempi = 60;
  const BeatStateSpace logSpaced = makeBeatStateSpace(few);
  ASSERT_EQ(logSpaced.intervals.size(), 60u);
  EXPECT_EQ(logSpaced.intervals.front(), 25);
  EXPECT_EQ(logSpaced.intervals.back(), 200);
  // Searches for a neighbouring pair that does not rise. Finding none shows that no interval
  // occurs twice, which rounding close tempi to whole frames could cause.
  EXPECT_TRUE(std::adjacent_find(logSpaced.intervals.begin(), logSpaced.intervals.end(), std::greater_equal<>()) ==
              logSpaced.intervals.end());
  // Spacing grows with the interval.
  EXPECT_LE(logSpaced.intervals[1] - logSpaced.intervals[0], logSpaced.intervals[59] - logSpaced.intervals[58]);

  // A highest tempo of 20 BPM lies below the lowest of 30, which leaves no interval to choose.
  BeatgridParams bad = defaults;
  bad.maxBpm = 20.0;
  EXPECT_THROW(makeBeatStateSpace(bad), InferenceError);
  bad = defaults;
  bad.fps = 0.0;
  EXPECT_THROW(makeBeatStateSpace(bad), InferenceError);
}

TEST(BeatTracker, DecodesBeatsAtTheActivationPeaksThroughATempoChange) {
  const BeatgridParams params;
  struct Case {
    const char* name;
    std::vector<int> beats;
    int frames;
  };
  std::vector<int> change = every(60, 30, 1500);
  // The slow part ends at frame 1470 and the fast one starts 45 frames later at 1515, so the tempo
  // changes without a gap.
  for (int f = change.back() + 45; f < 3000; f += 45) change.push_back(f);
  for (const Case& c : {Case{"100 BPM", every(60, 30, 1200), 1200}, Case{"150 BPM from frame 0", every(40, 0, 800), 800},
                        Case{"100 then 133 BPM", change, 3000}}) {
    SCOPED_TRACE(c.name);
    std::vector<double> shares;
    const auto beats = trackBeats(activationWithBeats(c.frames, c.beats), params, [] { return false; },
                                  [&](double share) { shares.push_back(share); });
    ASSERT_TRUE(beats.has_value());
    EXPECT_EQ(*beats, c.beats);
    ASSERT_FALSE(shares.empty());
    EXPECT_EQ(shares.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(shares.begin(), shares.end()));
  }
}

TEST(BeatTracker, EmptyActivationCancelAndBadObservationLambda) {
  BeatgridParams params;
  // No frames give a result without beats, not the missing value that a cancel gives.
  EXPECT_EQ(trackBeats({}, params, nullptr, nullptr), std::vector<int>{});
  int asked = 0;
  const std::vector<float> activation = activationWithBeats(1000, every(50, 10, 1000));
  EXPECT_FALSE(trackBeats(activation, params, [&] { return ++asked == 2; }, nullptr).has_value());
  EXPECT_EQ(asked, 2);  // at frames 256 and 512
  // Values outside [0, 1] and NaN are held inside it instead of poisoning the decoding.
  std::vector<float> wild = activation;
  wild[3] = std::nanf("");
  wild[7] = -4.0f;
  // Frame 10 is the first beat, so its value held at 1 must still be found as a peak; frames 3 and
  // 7 carry no beat.
  wild[10] = 7.0f;
  EXPECT_EQ(trackBeats(wild, params, nullptr, nullptr), every(50, 10, 1000));
  params.observationLambda = 1.0;
  EXPECT_THROW(trackBeats(activation, params, nullptr, nullptr), InferenceError);
}

TEST(BeatTracker, DecodingInBlocksFindsTheBeatsOfASinglePass) {
  // A minute of noisy activation with two tempo changes and a pause.
  std::vector<int> beats = every(50, 20, 2000);
  // The three parts hold 40, 54 and 23 beats. The pause from frame 3968 to 4600 is longer than the
  // 200 frames of the slowest tempo.
  for (int f = beats.back() + 37; f < 4000; f += 37) beats.push_back(f);
  for (int f = 4600; f < 6000; f += 61) beats.push_back(f);
  std::vector<float> activation = activationWithBeats(6000, beats);
  std::uint32_t seed = 7;
  for (float& value : activation) {
    seed = seed * 1664525u + 1013904223u;
    // The upper 24 bits over 2^24 lie in [0, 1), so the noise runs from -0.1 to 0.2: a peak of 0.9
    // ends between 0.8 and 1.0, the background of 0.02 between 0 and 0.22. The fixed seed repeats
    // it in each run.
    value = std::clamp(value + static_cast<float>(seed >> 8) / 16777216.0f * 0.3f - 0.1f, 0.0f, 1.0f);
  }
  const BeatgridParams params;
  const auto single = trackBeats(activation, params, nullptr, nullptr, activation.size());
  ASSERT_TRUE(single.has_value());
  EXPECT_GT(single->size(), 100u);
  // One frame a block, a size that divides 6000, one that does not (23 x 257 = 5911, 89 left), and
  // one that leaves a single frame over.
  for (const std::size_t block : {std::size_t{1}, std::size_t{100}, std::size_t{257}, std::size_t{5999}}) {
    SCOPED_TRACE(block);
    std::vector<double> shares;
    const auto blocked = trackBeats(activation, params, nullptr, [&](double share) { shares.push_back(share); }, block);
    ASSERT_TRUE(blocked.has_value());
    EXPECT_EQ(*blocked, *single);
    EXPECT_TRUE(std::is_sorted(shares.begin(), shares.end()));
    EXPECT_EQ(shares.back(), 1.0);
  }
  // A cancel is seen during the second decoding too.
  int asked = 0;
  EXPECT_FALSE(trackBeats(activation, params, [&] { return ++asked == 30; }, nullptr, 100).has_value());
  EXPECT_EQ(asked, 30);
}

TEST(BeatGridFit, GapsOfAboutTwoBeatsGetOneBeat) {
  struct Case {
    std::vector<double> beats;
    std::vector<double> filled;
  };
  for (const Case& c : {
           Case{{0.0, 0.5, 1.0, 2.0, 2.5}, {0.0, 0.5, 1.0, 1.5, 2.0, 2.5}},  // a gap of 2
           Case{{0.0, 0.5, 1.0, 2.5, 3.0}, {0.0, 0.5, 1.0, 2.5, 3.0}},       // 3 intervals: left
           Case{{0.0, 0.5, 1.3, 1.8}, {0.0, 0.5, 1.3, 1.8}},                 // 1.6: below the range
           Case{{0.0, 1.0}, {0.0, 1.0}},                                     // fewer than 3 beats
           Case{{0.5, 0.5, 0.5, 1.5}, {0.5, 0.5, 0.5, 1.5}},                 // no typical interval
       }) {
    // The factors bound the gap in typical intervals: 1.0 / 0.5 = 2 gets a beat at its middle,
    // 1.5, while 1.5 / 0.5 = 3 stays open.
    EXPECT_EQ(fillBeatGaps(c.beats, 1.7, 2.3), c.filled);
  }
}

std::vector<double> line(double first, double interval, int count, double jitter = 0.0) {
  std::vector<double> beats;
  // Even beats come late and odd ones early, so the tempo stays: a jitter of 0.005 turns 0.25,
  // 0.75, 1.25 into 0.255, 0.745, 1.255.
  for (int i = 0; i < count; ++i) beats.push_back(first + interval * i + (i % 2 == 0 ? jitter : -jitter));
  return beats;
}

TEST(BeatGridFit, TiersFromTheStraightAndTheLocalFits) {
  const BeatgridParams params;
  // A tempo rising steadily from 120 to 132 BPM.
  std::vector<double> drift{1.0};
  for (int i = 1; i < 128; ++i) drift.push_back(drift.back() + 60.0 / (120.0 + 12.0 * i / 127.0));
  std::vector<double> scattered = line(0.2, 0.5, 64);
  // Moves 9 of the 64 beats (3, 10 .. 59), which must cost the grid its linear tier but leave the
  // tempo within 0.5 BPM.
  for (std::size_t i = 3; i < scattered.size(); i += 7) scattered[i] += 0.09;

  struct Case {
    const char* name;
    std::vector<double> beats;
    const char* tier;
    double bpm;
  };
  for (const Case& c : {Case{"exact", line(0.25, 0.5, 40), "pure-linear", 120.0},
                        Case{"5 ms jitter", line(0.25, 0.5, 40, 0.005), "pure-linear", 120.0},
                        Case{"15 ms jitter", line(0.25, 0.5, 40, 0.015), "near-linear", 120.0},
                        Case{"steady drift", drift, "steady-drift", 126.0},
                        Case{"every seventh beat 90 ms late", scattered, "variable", 120.0},
                        Case{"one beat", {0.7}, "variable", 0.0},
                        Case{"most beats at one time", {0.5, 0.5, 0.5, 2.0}, "variable", 0.0}}) {
    SCOPED_TRACE(c.name);
    const BeatGrid grid = fitBeatGrid(c.beats, params);
    EXPECT_EQ(grid.tier, c.tier);
    EXPECT_NEAR(grid.bpm, c.bpm, 0.5);
    EXPECT_EQ(grid.firstBeat, grid.beats.front());
  }

  // A pure-linear grid is the line's, and the beat a gap of three intervals left out comes back.
  std::vector<double> gap = line(1.0, 0.5, 20, 0.003);
  // Removes beats 10 and 11, so 5.497 is followed by 7.003.
  gap.erase(gap.begin() + 10, gap.begin() + 12);
  const BeatGrid grid = fitBeatGrid(gap, params);
  EXPECT_EQ(grid.tier, "pure-linear");
  ASSERT_EQ(grid.beats.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_NEAR(grid.beats[static_cast<std::size_t>(i)], 1.0 + 0.5 * i, 0.003) << i;
  // Beats 10 and 11 are the restored ones. Splitting the 1.506 s gap in three would space them
  // 0.502 apart against 0.494 for the first detected pair; points of one line agree.
  EXPECT_NEAR(grid.beats[11] - grid.beats[10], grid.beats[1] - grid.beats[0], 1e-9);
}

TEST(BeatGridJson, NumbersAndLayout) {
  BeatGrid grid;
  // Three decimals round this up to 128.000, and four turn 0.71875 into 0.7188.
  grid.bpm = 127.99951;
  grid.firstBeat = 0.25;
  grid.beats = {0.25, 0.71875};
  grid.tier = "near-linear";
  EXPECT_EQ(beatGridJson(grid), R"({"bpm": 128.000, "firstBeat": 0.2500, "beats": [0.2500, 0.7188], "tier": "near-linear"})");
  EXPECT_EQ(beatGridJson(BeatGrid{0.0, 0.0, {}, "variable"}), R"({"bpm": 0.000, "firstBeat": 0.0000, "beats": [], "tier": "variable"})");
}

TEST(BeatActivation, OutputsAreReadByNameAndChecked) {
  const auto tensor = [](std::vector<float> data) {
    ml::OutputTensor t;
    t.rank = 2;
    // The size has to be read before the next line moves the data away.
    t.shape = {1, static_cast<std::int64_t>(data.size())};
    t.data = std::move(data);
    return t;
  };
  EXPECT_EQ(readBeatActivation({{"other", tensor({0.5f, 0.1f})}, {"beat", tensor({0.1f, 0.9f, 0.3f})}}, 2),
            (std::vector<float>{0.1f, 0.9f}));
  EXPECT_EQ(readBeatActivation({{"anything", tensor({0.2f, 0.4f})}}, 2), (std::vector<float>{0.2f, 0.4f}));
  struct Case {
    ml::OutputMap outputs;
    int frames;
    const char* message;
  };
  // In the last case the 0.9 lies beyond the 2 expected frames, so the values count as constant:
  // the surplus is cut off before the check.
  for (const Case& c : {Case{{}, 2, "beatgrid model returned no output"},
                        Case{{{"beat", tensor({0.2f})}}, 2, "beat activations hold 1 values, expected 2"},
                        Case{{{"beat", tensor({0.2f, INFINITY})}}, 2, "beat activations are not finite"},
                        Case{{{"beat", tensor({0.5f, 0.5f, 0.9f})}}, 2, "beat activations are constant (0.5 for all 2 values)"}}) {
    try {
      readBeatActivation(c.outputs, c.frames);
      ADD_FAILURE() << c.message;
    } catch (const ModelOutputError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

}  // namespace
}  // namespace tessaro::inference::beatgrid
