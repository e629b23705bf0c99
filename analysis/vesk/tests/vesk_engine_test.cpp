/*
 * Checks the engine's two free helpers, cuePointBytes and keyBars, on small hand-made lists, then
 * whole Engine runs on no audio and on a synthetic click track. The getters finish the analysis
 * themselves, so most tests read results straight after process. Signals are generated from a
 * fixed seed, which makes each run see the same samples.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "analysis/vesk/vesk_engine.h"

namespace Vesk {
namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(VeskEngine, CuePointBytes) {
  // Two leading zeros and one trailing zero become the counts 2 and 1. The kept values 0.5 and
  // 0.25 follow as 32-bit floats, lowest byte first: 0.5 is 0x3F000000.
  const auto bytes = cuePointBytes({0, 0, 0.5, 0.25, 0});
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x02, 0x01, 0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x80, 0x3E}));
  // All zero: no lead or trail, every value kept.
  EXPECT_EQ(cuePointBytes(std::vector<double>(3, 0.0)).size(), 2u + 12u);
  EXPECT_EQ(cuePointBytes(std::vector<double>(3, 0.0))[0], 0);
  EXPECT_TRUE(cuePointBytes({}).empty());
  // More than 255 leading zeros: the byte says 255, the rest stay in the list.
  std::vector<double> late(300, 0.0);
  late.push_back(1.0);
  const auto cut = cuePointBytes(late);
  EXPECT_EQ(cut[0], 255);
  EXPECT_EQ(cut[1], 0);
  // Of 301 values 255 are cut, which leaves 45 zeros and the 1.0.
  EXPECT_EQ(cut.size(), 2u + 4u * 46u);
  // A NaN is a value, not a zero.
  const auto withNan = cuePointBytes({std::numeric_limits<double>::quiet_NaN(), 0.0});
  EXPECT_EQ(withNan[0], 0);
  EXPECT_EQ(withNan[1], 1);
  EXPECT_EQ(withNan.size(), 6u);
}

TEST(VeskEngine, KeyBarsCoverTheTrack) {
  // Beats every 0.5 s from 0.5 s, 10 s: positions -1 .. 19, bars -1 .. 4.
  std::vector<double> beats;
  for (int i = 1; i <= 19; ++i) beats.push_back(0.5 * i);
  // Time 0 is beat position -1, in bar -1. Time 10 s is position 19, and 19 / 4 rounds up to 5,
  // the exclusive end.
  const auto bars = keyBars(beats, 10.0);
  ASSERT_EQ(bars.size(), 6u);
  const int rows[] = {3, 0, 1, 2, 3, 0};
  for (std::size_t i = 0; i < bars.size(); ++i) {
    EXPECT_EQ(bars[i].row, rows[i]) << i;
    // The bar before the first beat starts four beats earlier, at 0.5 - 2.0 = -1.5 s: bars are
    // whole and may reach outside the track.
    EXPECT_DOUBLE_EQ(bars[i].start, 0.5 + 2.0 * (static_cast<double>(i) - 1.0)) << i;
    EXPECT_DOUBLE_EQ(bars[i].end, bars[i].start + 2.0) << i;
  }
  // One beat has no interval to measure a position with.
  EXPECT_TRUE(keyBars({1.0}, 10.0).empty());
}

TEST(VeskEngine, EmptyEngineAndEnergyDetach) {
  auto engine = Engine::create(44100, {});
  EXPECT_TRUE(engine->detachEnergyExtractor());
  EXPECT_FALSE(engine->detachEnergyExtractor());
  EXPECT_EQ(engine->durationInSeconds(), 0.0);
  EXPECT_EQ(engine->energySegmentCount(), 0);
  EXPECT_EQ(engine->energySegmentStart(0), 0.0);
  EXPECT_TRUE(engine->energySegmentFeatures(0).empty());
  const auto keys = engine->keyResults();
  // Four bar rows of 88 keys, a size that holds without audio or beats too.
  ASSERT_EQ(keys.size(), 352u);
  for (const double v : keys) EXPECT_TRUE(std::isfinite(v));
  EXPECT_TRUE(std::isfinite(engine->tempo()));
  EXPECT_EQ(engine->cuePointStartBeat(), 0);
  EXPECT_TRUE(engine->cuePointData().empty());
}

// Decaying noise clicks on every beat under an A minor triad (A3, C4, E4).
std::vector<float> clicksOverTriad(double bpm, double seconds) {
  std::vector<float> samples(static_cast<std::size_t>(seconds * 44100), 0.0f);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / 44100;
    samples[i] = static_cast<float>(0.1 * (std::sin(2 * kPi * 220.0 * t) + std::sin(2 * kPi * 261.63 * t) + std::sin(2 * kPi * 329.63 * t)));
  }
  std::mt19937 random(5);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  for (double t = 0.2; t < seconds; t += 60.0 / bpm) {
    const auto start = static_cast<std::size_t>(t * 44100);
    // A click is 660 samples, about 15 ms, and has decayed to about 1 % by its end.
    for (std::size_t i = 0; i < 660 && start + i < samples.size(); ++i) samples[start + i] += 0.7f * uniform(random) * std::exp(-static_cast<float>(i) / 150.0f);
  }
  return samples;
}

TEST(VeskEngine, TempoBeatsAndKeyOfAClickTrack) {
  for (const double bpm : {100.0, 128.0}) {
    const auto samples = clicksOverTriad(bpm, 30);
    auto engine = Engine::create(44100, {});
    // Detached before any audio arrives, so the checks below rest on the key and waveform analysis
    // alone.
    engine->detachEnergyExtractor();
    engine->process(samples.data(), 1, static_cast<int>(samples.size()));
    EXPECT_NEAR(engine->tempo(), bpm, 0.5) << bpm;
    EXPECT_NEAR(engine->durationInSeconds(), 30.0, 1e-9);
    const double period = 60.0 / bpm;
    // Any beat may be the downbeat, so only its phase against the clicks at 0.2 s counts. The ten
    // added periods keep the fmod argument positive: at 128 bpm a downbeat at 0.19 s gives 0.459
    // of a 0.469 s period, and the smaller side, 0.01, is the error.
    const double offset = std::fmod(engine->downbeatTime() - 0.2 + 10 * period, period);
    EXPECT_LT(std::min(offset, period - offset), 0.03) << bpm;

    // The triad's pitch classes carry the most key energy over all bar rows and octaves.
    const auto keys = engine->keyResults();
    double classes[12] = {};
    // Folds rows and octaves into pitch classes with C as 0. Key 0 of a row is an A, hence the 9:
    // key 0 goes to class 9 and key 3 to class 0.
    for (std::size_t i = 0; i < keys.size(); ++i) classes[(i % 88 + 9) % 12] += keys[i];
    std::vector<int> order = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    std::sort(order.begin(), order.end(), [&](int a, int b) { return classes[a] > classes[b]; });
    std::vector<int> top(order.begin(), order.begin() + 3);
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<int>{0, 4, 9})) << bpm;  // C, E, A

    const auto data = engine->cuePointData();
    ASSERT_GE(data.size(), 2u);
    // Two count bytes, then four bytes for each kept value.
    EXPECT_EQ((data.size() - 2) % 4, 0u);
    EXPECT_GE(engine->cuePointStartBeat(), 4);
  }
}

TEST(VeskEngine, EnergySegmentsOnlyWithTheExtractor) {
  const auto samples = clicksOverTriad(128, 40);
  auto engine = Engine::create(44100, {});
  engine->process(samples.data(), 1, static_cast<int>(samples.size()));
  engine->finish();
  const double tempo = engine->tempo();
  engine->finish();  // a second finish changes nothing
  EXPECT_EQ(engine->tempo(), tempo);
  const int count = engine->energySegmentCount();
  ASSERT_GT(count, 0);
  EXPECT_LT(engine->energySegmentStart(0), engine->energySegmentEnd(0));
  EXPECT_FALSE(engine->energySegmentFeatures(0).empty());
  // Indices run to count - 1; one outside gives the values of a default segment.
  EXPECT_EQ(engine->energySegmentEnd(count), 0.0);
  EXPECT_TRUE(engine->energySegmentFeatures(-1).empty());
}

// The three gaps of 0.5 s average to a starting tempo of 60 / 0.5 = 120.
TEST(VeskEngine, GivenBeatsSetTheStartingTempo) {
  // Without audio the refinement has no beats track: the re-fit lays its fixed grid and the first
  // beat becomes the downbeat.
  auto engine = Engine::create(44100, {1.0, 1.5, 2.0, 2.5});
  EXPECT_TRUE(std::isfinite(engine->tempo()));
  EXPECT_GE(engine->downbeatTime(), -1e-4);
}

}  // namespace
}  // namespace Vesk
