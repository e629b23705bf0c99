/*
 * Checks the tempo re-fit from its numeric helpers up to real audio passed through the analyzer.
 * The middle tests write pulses of a known tempo straight into the beats track with beatsTrackAt,
 * so they do not depend on the analyzer. The grid handed to refitTempo then decides the outcome: a
 * long steady grid can correct the estimate, a short one cannot, and an uneven one is refused. The
 * last test builds clicks as samples and runs the whole refinement without any starting beats.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "analysis/vesk/waveform/tempo_refit.h"
#include "analysis/vesk/waveform/waveform_analyzer_fast.h"

namespace Vesk::flow {
namespace {

constexpr double kFrameSeconds = 1024.0 / 44100.0;

std::vector<double> grid(double first, double period, int count) {
  std::vector<double> out;
  for (int i = 0; i < count; ++i) out.push_back(first + i * period);
  return out;
}

// A pulse of about 20 ms around every beat of the tempo.
double pulseAt(double t, double bpm) {
  const double period = 60.0 / bpm;
  const double offset = std::fmod(t, period);
  const double distance = std::min(offset, period - offset);
  // A Gaussian with a deviation of 12 ms. Frames are 23.2 ms apart, so a pulse has a frame at most
  // 11.6 ms away, which still reads about 63 of 100.
  return 100.0 * std::exp(-0.5 * std::pow(distance / 0.012, 2));
}

std::shared_ptr<WaveformData> beatsTrackAt(double bpm, double seconds) {
  auto data = WaveformData::create();
  const auto frames = static_cast<std::int32_t>(seconds / kFrameSeconds);
  for (auto& track : data->tracks) track.growTo(frames);
  // Only track 1 is filled, the one refitTempo reads.
  for (std::int32_t i = 0; i < frames; ++i) data->tracks[1].at(i) = {static_cast<float>(pulseAt(i * kFrameSeconds, bpm)), true};
  data->totalSamples = static_cast<std::uint64_t>(frames) * 1024;
  return data;
}

TEST(TempoRefit, MedianGridEnergyAndUpsampling) {
  const struct {
    std::vector<double> values;
    double median;
  } cases[] = {{{}, 0}, {{3}, 3}, {{1, 3}, 2}, {{5, 1, 3}, 3}, {{4, 1, 3, 2}, 2.5}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(medianOf(c.values), c.median) << c.values.size();

  std::vector<double> impulses(100, 0.0);
  for (int i = 0; i < 100; i += 10) impulses[i] = 2.0;
  std::vector<double> scratch;
  // Ten impulses of 2.0 on the grid positions give 10 * 2 * 2 at full weight. Half a period off,
  // they all fall outside the windows.
  EXPECT_DOUBLE_EQ(gridEnergy(impulses, 10, 0, 12, scratch), 40.0);
  EXPECT_DOUBLE_EQ(gridEnergy(impulses, 10, 0.5, 12, scratch), 0.0);
  // A tenth of the window off the grid positions: Hann weight at 0.38 of the window.
  const double weight = 0.5 - 0.5 * std::cos(2 * 3.14159265358979323846 * 0.38);
  EXPECT_NEAR(gridEnergy(impulses, 10, 0.01, 12, scratch), 40.0 * weight, 1e-9);
  // The grid shifted late by 0.99 of a period: the impulse at 0 lies before its first position.
  EXPECT_NEAR(gridEnergy(impulses, 10, 0.99, 12, scratch), 36.0 * weight, 1e-9);

  // Against the definition on a random series: every frame weighed toward its nearest position.
  std::mt19937 random(3);
  // The fixed seed keeps the series the same on every run.
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::vector<double> series(3000);
  for (auto& v : series) v = uniform(random);
  // Periods that are not whole numbers put the window edges between frames, where the windowed
  // loop could differ from the plain definition.
  for (const double period : {21.533, 40.0, 9.87}) {
    for (const double phase : {0.0, 0.37, 0.999}) {
      double expected = 0.0;
      for (std::size_t i = 0; i < series.size(); ++i) {
        const double q = (static_cast<double>(i) - period * phase) / period + 0.5;
        // Frames more than half a period before the first position belong to none, as in
        // gridEnergy.
        if (q < 0.0) continue;
        const double r = (q - std::floor(q) - 0.5) * 12 + 0.5;
        if (r > 0.0 && r < 1.0) expected += series[i] * series[i] * (0.5 - 0.5 * std::cos(2 * 3.14159265358979323846 * r));
      }
      // The tolerance is relative because the two sums add their terms in a different order.
      EXPECT_NEAR(gridEnergy(series, period, phase, 12, scratch), expected, 1e-9 * expected) << period << " " << phase;
    }
  }

  const auto up = upsampleCubic({0, 1, 2, 3}, 2);
  ASSERT_EQ(up.size(), 8u);
  EXPECT_DOUBLE_EQ(up[3], 1.5);
  EXPECT_EQ(upsampleCubic({1, 2}, 1), (std::vector<double>{1, 2}));
}

TEST(TempoRefit, EstimateTempoOfPulseSeries) {
  // Series at half the analyzer's hop: 86 values a second.
  const double frameSeconds = 512.0 / 44100.0;
  for (const double bpm : {100.0, 128.0, 174.0}) {
    // 40 s give 3445 values, more than the 2728 of one chunk at this hop, so the choice between a
    // full and a short chunk is exercised too.
    std::vector<double> series(static_cast<std::size_t>(40.0 / frameSeconds));
    for (std::size_t i = 0; i < series.size(); ++i) series[i] = pulseAt(static_cast<double>(i) * frameSeconds, bpm);
    EXPECT_NEAR(estimateTempo(series, 512, 44100), bpm, 0.5) << bpm;
  }
  // An empty series and a silent one are told apart: -1 against 0.
  EXPECT_EQ(estimateTempo({}, 512, 44100), -1.0);
  EXPECT_EQ(estimateTempo(std::vector<double>(5000, 0.0), 512, 44100), 0.0);
}

TEST(TempoRefit, WithoutBeatsTrackTheGridFallsBackToFixedSpacing) {
  // The tracks have no frames, so the estimate is -1. Ten beats are too few for a median tempo, so
  // the re-fit goes on with a tempo of 0 instead of refusing.
  const auto data = WaveformData::create();
  data->sampleRate = 44100;
  data->hopSize = 1024;
  const TempoMap map(grid(0.9375, 0.5, 10), 120, 10);
  TempoMap work;
  ASSERT_TRUE(refitTempo(map, work, *data));
  EXPECT_EQ(work.bpm(), 0.0);
  const auto& beats = work.beatTimes();
  // The old last beat is at 5.4375 s and the new grid may run 0.234 s further, to 5.672 s. Beat 10
  // falls at 5.625 s and beat 11 would fall past the limit.
  ASSERT_EQ(beats.size(), 11u);
  for (std::size_t i = 0; i < beats.size(); ++i) EXPECT_NEAR(beats[i], 0.9375 + 0.46875 * static_cast<double>(i), 1e-9);
  EXPECT_EQ(work.duration(), 10.0);

  // No beats and no duration: still two beats.
  ASSERT_TRUE(refitTempo(TempoMap(), work, *data));
  EXPECT_EQ(work.beatTimes().size(), 2u);
  EXPECT_EQ(work.beatTimes().front(), 0.0);
}

TEST(TempoRefit, Refusals) {
  const auto data = beatsTrackAt(128, 40);
  // A beat at 42 s marks the map, so any write to it shows up.
  TempoMap work({42.0}, 1, 1);
  const auto unchanged = [&] { return work.beatTimes() == std::vector<double>{42.0}; };

  // 80 beats pass the 65 needed for the interval check, which asks for more than 1e-5 s between
  // beats.
  auto close = grid(0.0, 60.0 / 128, 80);
  close[40] = close[39] + 1e-5;
  EXPECT_FALSE(refitTempo(TempoMap(close, 128, 40), work, *data));
  EXPECT_TRUE(unchanged());

  // The third group of 32 beats 30 % slower than the others.
  std::vector<double> wandering = {0.0};
  // 129 beats make four groups of 32 intervals. The third averages 0.6 s against a median of
  // 0.46875 s, a ratio of 1.28 where 1.23 is the most allowed.
  for (int i = 1; i < 129; ++i) wandering.push_back(wandering.back() + (i > 64 && i <= 96 ? 0.6 : 0.46875));
  EXPECT_FALSE(refitTempo(TempoMap(wandering, 128, 70), work, *data));
  EXPECT_TRUE(unchanged());

  const auto noRate = WaveformData::create();
  noRate->sampleRate = 0;
  EXPECT_FALSE(refitTempo(TempoMap(grid(0, 0.5, 10), 120, 5), work, *noRate));
  EXPECT_TRUE(unchanged());
}

TEST(TempoRefit, RatioCorrectionsTowardTheGrid) {
  // The beats track pulses at 3/4 (or 2/3) of a steady grid's tempo; the grid's tempo wins.
  const struct {
    double grid;
    double track;
  } cases[] = {{128, 96}, {120, 80}};
  for (const auto& c : cases) {
    const auto data = beatsTrackAt(c.track, 60);
    // One beat per BPM fills the 60 s and gives 128 or 120 beats, enough for the median tempo that
    // the correction needs.
    const TempoMap map(grid(0.0, 60.0 / c.grid, static_cast<int>(c.grid)), c.grid, 60);
    TempoMap work;
    ASSERT_TRUE(refitTempo(map, work, *data)) << c.grid;
    EXPECT_NEAR(work.bpm(), c.grid, 0.2) << c.grid;
    // The same margins of 1e-4 s that the re-fit allows at the start and at the duration.
    EXPECT_GE(work.beatTimes().front(), -1e-4);
    EXPECT_LE(work.beatTimes().back(), 60.0 + 1e-4);
  }
  // Without a grid of its own (fewer than 65 beats) the track's tempo stands.
  const auto data = beatsTrackAt(96, 60);
  TempoMap work;
  // With 20 beats the median tempo stays 0, so the map's own 128 BPM does not pull the 96 upward.
  ASSERT_TRUE(refitTempo(TempoMap(grid(0.0, 60.0 / 128, 20), 128, 60), work, *data));
  EXPECT_NEAR(work.bpm(), 96, 0.5);
}

// Clicks of 15 ms decaying noise on every beat, as mono float audio.
std::vector<float> clickTrack(double bpm, double seconds, double firstClick) {
  std::vector<float> samples(static_cast<std::size_t>(seconds * 44100), 0.0f);
  std::mt19937 random(11);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  for (double t = firstClick; t < seconds; t += 60.0 / bpm) {
    const auto start = static_cast<std::size_t>(t * 44100);
    // 660 samples are 15 ms, by which time the decay is down to about 1 %. The size test cuts off
    // a click that would run past the end.
    for (std::size_t i = 0; i < 660 && start + i < samples.size(); ++i) samples[start + i] = 0.8f * uniform(random) * std::exp(-static_cast<float>(i) / 150.0f);
  }
  return samples;
}

TEST(TempoRefit, ClickTracksThroughTheAnalyzer) {
  for (const double bpm : {100.0, 128.0}) {
    const auto samples = clickTrack(bpm, 30, 0.25);
    WaveformAnalyzerFast analyzer(44100);
    analyzer.pushSamples(samples.data(), 1, static_cast<int>(samples.size()));
    // The analyzer gets all its samples and is finished before its data is read.
    analyzer.finish();
    const auto data = analyzer.waveformData();
    TempoMap refined;
    // No beats and a tempo of 0 leave nothing to reconcile with, so the tempo must come from the
    // audio alone.
    ASSERT_TRUE(TempoMap({}, 0, data->durationSeconds()).refineWithWaveform(refined, *data));
    EXPECT_NEAR(refined.bpm(), bpm, 0.5) << bpm;
    // Beats land on the clicks.
    const double period = 60.0 / bpm;
    int onClick = 0;
    for (const double t : refined.beatTimes()) {
      // fmod keeps the sign of its first argument, so ten periods are added to keep beats before
      // the first click at 0.25 s positive.
      const double offset = std::fmod(t - 0.25 + 10 * period, period);
      if (std::min(offset, period - offset) < 0.03) ++onClick;
    }
    // One beat may miss its click by 30 ms or more; the rest must match.
    EXPECT_GE(onClick, static_cast<int>(refined.beatTimes().size()) - 1) << bpm;
  }
}

}  // namespace
}  // namespace Vesk::flow
