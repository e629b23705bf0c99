#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "analysis/vesk/waveform/tempo_map.h"

namespace Vesk::flow {
namespace {

std::vector<double> grid(double first, double period, int count) {
  std::vector<double> out;
  for (int i = 0; i < count; ++i) out.push_back(first + i * period);
  return out;
}

void expectTimes(const std::vector<double>& actual, const std::vector<double>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-9) << i;
}

// A waveform data of `frames` frames at 44100 / 1024 whose tracks hold the given values.
std::shared_ptr<WaveformData> dataWith(int frames, const std::function<float(int, double)>& value) {
  auto data = WaveformData::create();
  for (auto& track : data->tracks) track.growTo(frames);
  for (int t = 1; t < 4; ++t) {
    for (int i = 0; i < frames; ++i) data->tracks[t].at(i) = {value(t, i * 1024.0 / 44100.0), true};
  }
  data->totalSamples = static_cast<std::uint64_t>(frames) * 1024;
  return data;
}

TEST(TempoMap, ConstructorFoldsTheListToTheTempo) {
  const TempoMap slow(grid(0.0, 0.5, 8), 60, 10);
  expectTimes(slow.beatTimes(), {0, 1, 2, 3});
  EXPECT_DOUBLE_EQ(slow.lastIndex(), 3.5);
  EXPECT_DOUBLE_EQ(slow.beatPeriod(), 1.0);
  const TempoMap fast(grid(0.0, 0.5, 8), 240, 10);
  expectTimes(fast.beatTimes(), grid(0.0, 0.25, 15));
  EXPECT_DOUBLE_EQ(fast.lastIndex(), 14);
  const TempoMap same(grid(1.0, 0.5, 8), 120, 10);
  expectTimes(same.beatTimes(), grid(1.0, 0.5, 8));
  EXPECT_DOUBLE_EQ(same.referenceTime(), 1.0);
  EXPECT_TRUE(TempoMap(grid(0, 1, 4), 60, 0).isSlowTempo());
  EXPECT_FALSE(TempoMap(grid(0, 1, 4), 100, 0).isSlowTempo());
  EXPECT_FALSE(TempoMap().isSlowTempo());
  // Beats all at one time have no tempo to fold toward; the list stays as it is.
  EXPECT_EQ(TempoMap({2.0, 2.0, 2.0}, 120, 0).beatTimes().size(), 3u);
}

TEST(TempoMap, ConversionsBetweenTimesAndBeats) {
  TempoMap map({1.0, 1.5, 2.0, 3.0}, 0, 10);
  const struct {
    double time;
    double beat;
  } cases[] = {{0.25, -1.5}, {1.0, 0.0}, {1.25, 0.5}, {2.5, 2.5}, {3.0, 3.0}, {4.0, 4.0}, {1.75, 1.5}};
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(map.beatAt(c.time, 0), c.beat) << c.time;
    EXPECT_DOUBLE_EQ(map.timeAtBeat(c.beat, 1, 0), c.time) << c.beat;
  }
  // Earlier lookups after later ones restart the search.
  EXPECT_DOUBLE_EQ(map.beatAt(2.75, 0), 2.75);
  EXPECT_DOUBLE_EQ(map.beatAt(1.25, 0), 0.5);
  // Mode 1 extrapolates with the mean period (2 s over 3 intervals).
  EXPECT_NEAR(map.beatAt(4.0, 1), 3.0 + 1.5, 1e-12);
  EXPECT_NEAR(map.timeAtBeat(-1.5, 1, 1), 0.0, 1e-12);
  EXPECT_DOUBLE_EQ(map.timeAtBeat(3, 2, 0), 1.75);

  map.setReference(1.5);
  EXPECT_DOUBLE_EQ(map.referenceTime(), 1.5);
  EXPECT_DOUBLE_EQ(map.beatsFromReference(2.5, 2, 0), 3.0);
  EXPECT_DOUBLE_EQ(map.timeAtBeat(0, 1, 0), 1.5);

  const TempoMap single({1.0}, 120, 4);
  EXPECT_EQ(single.beatAt(3.0, 0), 0.0);
  EXPECT_EQ(single.timeAtBeat(3.0, 1, 0), 0.0);
}

TEST(TempoMap, FoldTempo) {
  const struct {
    double bpm, low, high, folded;
  } cases[] = {{70, 79, 192, 140}, {400, 79, 192, 100}, {0, 79, 192, 0}, {150, 79, 192, 150},
               {30, 79, 192, 120}, {50, 100, 150, 100}, {200, 0, 192, 200}, {200, 192, 79, 200}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(foldTempo(c.bpm, c.low, c.high), c.folded) << c.bpm << " " << c.low << " " << c.high;
}

TEST(TempoMap, ExtendToStart) {
  const TempoMap late(grid(2.0, 0.5, 8), 120, 10);
  TempoMap out;
  late.extendToStart(out);
  expectTimes(out.beatTimes(), grid(0.0, 0.5, 12));
  EXPECT_DOUBLE_EQ(out.referenceTime(), 2.0);
  EXPECT_DOUBLE_EQ(out.timeAtBeat(0, 1, 0), 2.0);

  const TempoMap early(grid(0.01, 0.5, 8), 120, 10);
  early.extendToStart(out);
  expectTimes(out.beatTimes(), grid(0.01, 0.5, 8));
  const TempoMap few(grid(2.0, 0.5, 4), 120, 10);
  few.extendToStart(out);
  expectTimes(out.beatTimes(), grid(2.0, 0.5, 4));
}

TEST(TempoMap, UpsampleEnvelope) {
  const std::vector<std::int16_t> values = {0, 32767, 32767, 0, 0};
  const auto up = upsampleEnvelope(values, 4);
  ASSERT_EQ(up.size(), 20u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(up[4 * i], values[i]);
  EXPECT_EQ(up[2], 16383);
  // Catmull-Rom overshoots past 32767 between the two peaks and below 0 after them: clamped.
  EXPECT_EQ(up[6], 32767);
  EXPECT_EQ(up[14], 0);
  EXPECT_EQ(upsampleEnvelope(values, 1), values);
}

TEST(TempoMap, StartBeatFromAMelodyOpening) {
  // No beats peaks; melody silent for 8 beats of 0.5 s, then loud.
  const auto data = dataWith(600, [](int track, double t) { return track == 2 && t >= 4.0 ? 100.0f : 0.0f; });
  const TempoMap map(grid(0.0, 0.5, 24), 120, 12);
  EXPECT_EQ(findStartBeat(map, *data), 8.0);
  EXPECT_DOUBLE_EQ(meanMelodyBetween(map, *data, 8, 10), 4200.0);  // frames 173 .. 214 over 1 s
  EXPECT_EQ(meanMelodyBetween(map, *data, 0, 7.9), 0.0);

  TempoMap aligned;
  ASSERT_TRUE(map.alignToStartBeat(aligned, *data));
  expectTimes(aligned.beatTimes(), grid(4.0, 0.5, 16));

  // Silent throughout: beat 0.
  const auto silent = dataWith(600, [](int, double) { return 0.0f; });
  EXPECT_EQ(findStartBeat(map, *silent), 0.0);
  EXPECT_EQ(findStartBeat(TempoMap({1.0}, 120, 4), *data), 0.0);
}

TEST(TempoMap, StartBeatFromABeatsPeak) {
  // Beats-track pulses every 0.5 s from 3 s (beat 6 of a 0.5 s grid), nothing before. A frame
  // stands 1.5 frames before the beat it shows, as the analyzer's window places it.
  const auto pulse = [](double t, double from) {
    const double u = t + 1.5 * 1024.0 / 44100.0;
    return u >= from - 0.01 && std::fabs(std::fmod(u + 0.25, 0.5) - 0.25) < 0.0117;
  };
  const auto data = dataWith(900, [&](int track, double t) { return track == 1 && pulse(t, 3.0) ? 120.0f : 0.0f; });
  const TempoMap map(grid(0.0, 0.5, 40), 120, 20);
  EXPECT_EQ(findStartBeat(map, *data), 6.0);

  // With the melody already full for the 16 beats before it, the start moves back 16 beats.
  const auto full = dataWith(1800, [&](int track, double t) {
    if (track == 2) return 40.0f;
    return track == 1 && pulse(t, 9.0) ? 120.0f : 0.0f;
  });
  const TempoMap longer(grid(0.0, 0.5, 80), 120, 40);
  EXPECT_EQ(findStartBeat(longer, *full), 2.0);
}

TEST(TempoMap, RefineLaysTheGridFromTheStartBeat) {
  // Melody from 4 s; no beats track, so the re-fit lays 0.46875 s beats from the first beat.
  const auto data = dataWith(600, [](int track, double t) { return track == 2 && t >= 4.0 ? 100.0f : 0.0f; });
  const TempoMap map(grid(0.0, 0.5, 24), 120, 12);
  TempoMap out;
  EXPECT_TRUE(map.refineWithWaveform(out, *data));
  ASSERT_GE(out.beatTimes().size(), 2u);
  EXPECT_EQ(out.bpm(), 0.0);
  EXPECT_NEAR(out.beatTimes()[1] - out.beatTimes()[0], 0.46875, 1e-9);
  EXPECT_GE(out.beatTimes().front(), -1e-4);
}

}  // namespace
}  // namespace Vesk::flow
