#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "analysis/vesk/energy/energy_extractor.h"

namespace Vesk {
namespace {

constexpr int kRate = 44100;
constexpr int kN = EnergyExtractor::kWindowSize;
constexpr int kHop = EnergyExtractor::kHop;

std::vector<float> noise(std::size_t count, unsigned seed, float amplitude = 0.5f) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> uniform(-amplitude, amplitude);
  std::vector<float> out(count);
  for (float& v : out) v = uniform(generator);
  return out;
}

// Short decaying noise bursts on every beat.
std::vector<float> clickTrack(double bpm, double seconds, int rate = kRate) {
  std::vector<float> out(static_cast<std::size_t>(seconds * rate), 0.0f);
  std::mt19937 generator(7);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  const double beat = 60.0 / bpm;
  for (double t = 0.0; t < seconds; t += beat) {
    const auto start = static_cast<std::size_t>(t * rate);
    for (std::size_t i = 0; i < 1500 && start + i < out.size(); ++i) {
      out[start + i] = 0.8f * uniform(generator) * std::exp(-static_cast<float>(i) / 300.0f);
    }
  }
  return out;
}

void expectSameSeries(const EnergyExtractor& a, const EnergyExtractor& b) {
  ASSERT_EQ(a.windowCount(), b.windowCount());
  EXPECT_EQ(a.hopRms(), b.hopRms());
  EXPECT_EQ(a.spectralRms(), b.spectralRms());
  for (int band = 0; band < EnergyExtractor::kBandCount; ++band) {
    EXPECT_EQ(a.steadyLevel(band), b.steadyLevel(band)) << band;
    EXPECT_EQ(a.noveltyLevel(band), b.noveltyLevel(band)) << band;
  }
}

TEST(EnergyExtractorStreaming, OneWindowPerHopOnceAWindowIsComplete) {
  struct Case {
    int frames;
    int windows;
  };
  for (const Case& c : {Case{0, 0}, Case{kN - 1, 0}, Case{kN, 1}, Case{kN + 3 * kHop, 4}, Case{kN + 3 * kHop + 681, 4},
                        Case{kN + 40 * kHop, 41}}) {
    const std::vector<float> signal = noise(c.frames, 1);
    EnergyExtractor whole(kRate);
    whole.process(signal.data(), 1, c.frames);
    EXPECT_EQ(whole.windowCount(), c.windows) << c.frames;
    for (int band = 0; band < EnergyExtractor::kBandCount; ++band) {
      EXPECT_EQ(whole.steadyLevel(band).size(), static_cast<std::size_t>(c.windows));
      EXPECT_EQ(whole.noveltyLevel(band).size(), static_cast<std::size_t>(c.windows));
    }
    // Blocks of any size, empty and refused ones among them, give the same series.
    EnergyExtractor pieces(kRate);
    for (int start = 0; start < c.frames; start += 1000) {
      pieces.process(signal.data() + start, 1, std::min(1000, c.frames - start));
      pieces.process(signal.data(), 1, 0);
      pieces.process(signal.data(), 0, 10);
    }
    expectSameSeries(whole, pieces);
  }
}

TEST(EnergyExtractorStreaming, ChannelsAndBadSamples) {
  const int frames = kN + 20 * kHop;
  const std::vector<float> mono = noise(frames, 2);
  std::vector<float> stereo(2 * frames);
  std::vector<float> three(3 * frames);
  for (int i = 0; i < frames; ++i) {
    stereo[2 * i] = stereo[2 * i + 1] = mono[i];
    three[3 * i] = three[3 * i + 1] = mono[i];
    three[3 * i + 2] = std::numeric_limits<float>::quiet_NaN();
  }
  EnergyExtractor fromMono(kRate);
  fromMono.process(mono.data(), 1, frames);
  EnergyExtractor fromStereo(kRate);
  fromStereo.process(stereo.data(), 2, frames);
  EnergyExtractor fromThree(kRate);
  fromThree.process(three.data(), 3, frames);
  expectSameSeries(fromMono, fromStereo);
  expectSameSeries(fromMono, fromThree);

  // A not-a-number sample is silence; an infinite one is clamped and stays finite.
  std::vector<float> zeroed = mono;
  std::vector<float> withNan = mono;
  zeroed[5000] = 0.0f;
  withNan[5000] = std::numeric_limits<float>::quiet_NaN();
  EnergyExtractor a(kRate);
  a.process(zeroed.data(), 1, frames);
  EnergyExtractor b(kRate);
  b.process(withNan.data(), 1, frames);
  expectSameSeries(a, b);
  std::vector<float> withInfinity = mono;
  withInfinity[5000] = std::numeric_limits<float>::infinity();
  EnergyExtractor c(kRate);
  c.process(withInfinity.data(), 1, frames);
  for (float v : c.spectralRms()) EXPECT_FALSE(std::isnan(v));
}

TEST(EnergyExtractorStreaming, BandBinRangesShareTheirEdges) {
  EnergyExtractor extractor(kRate);
  const std::vector<float> signal = noise(kN, 3);
  extractor.process(signal.data(), 1, kN);
  struct Case {
    int band;
    int first;
    int end;
  };
  for (const Case& c : {Case{0, 0, 4}, Case{1, 3, 6}, Case{2, 5, 9}, Case{13, 325, 604}}) {
    EXPECT_EQ(extractor.bandBinRange(c.band).first, c.first) << c.band;
    EXPECT_EQ(extractor.bandBinRange(c.band).end, c.end) << c.band;
  }
  EXPECT_EQ(extractor.weightingCurve()[0], 0.0f);
  // The A-weighting curve without its gain offset (-2 dB at 1 kHz) times sqrt(0.5); bin 46 is 990 Hz.
  EXPECT_NEAR(extractor.weightingCurve()[46], std::pow(10.0, -2.0 / 20.0) * std::sqrt(0.5), 0.005);
}

// The window's level and spectrum against a plain DFT of both windowed channels in double precision.
TEST(EnergyExtractorStreaming, LevelsMatchAPlainTransformOfBothChannels) {
  const std::vector<float> left = noise(kN, 4);
  const std::vector<float> right = noise(kN, 5, 0.2f);
  std::vector<float> interleaved(2 * kN);
  for (int i = 0; i < kN; ++i) {
    interleaved[2 * i] = left[i];
    interleaved[2 * i + 1] = right[i];
  }
  EnergyExtractor extractor(kRate);
  extractor.process(interleaved.data(), 2, kN);
  ASSERT_EQ(extractor.windowCount(), 1);

  double hopEnergy = 0.0;
  for (int i = 0; i < kHop; ++i) hopEnergy += left[i] * left[i] + right[i] * right[i];
  EXPECT_NEAR(extractor.hopRms()[0], std::sqrt(hopEnergy / (2 * kHop)), 1e-6);

  std::vector<double> magnitude(kN / 2 + 1);
  double squares = 0.0;
  for (int k = 0; k <= kN / 2; ++k) {
    std::complex<double> fl = 0.0;
    std::complex<double> fr = 0.0;
    for (int i = 0; i < kN; ++i) {
      const double w = i == 0 ? 0.0 : 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / kN);
      const std::complex<double> e = std::polar(1.0, -2.0 * std::numbers::pi * i * k / kN);
      fl += w * left[i] * e;
      fr += w * right[i] * e;
    }
    magnitude[k] = extractor.weightingCurve()[k] * std::sqrt(2.0 * (std::norm(fl) + std::norm(fr)));
    squares += magnitude[k] * magnitude[k];
  }
  EXPECT_NEAR(extractor.spectralRms()[0], std::sqrt(squares / (kN / 2 + 1)), 1e-4 * extractor.spectralRms()[0]);

  // The first window has nothing before it: no novelty, the whole band level is steady.
  for (int band = 0; band < EnergyExtractor::kBandCount; ++band) {
    const auto range = extractor.bandBinRange(band);
    const auto [low, high] = EnergyExtractor::kBands[band];
    double sum = 0.0;
    for (int k = range.first; k < range.end; ++k) sum += magnitude[k];
    const double weight = std::sqrt(16000.0 / ((low + high) / 2.0));
    EXPECT_EQ(extractor.noveltyLevel(band)[0], 0.0f) << band;
    EXPECT_NEAR(extractor.steadyLevel(band)[0], 0.5 * weight * sum, 1e-4 * extractor.steadyLevel(band)[0]) << band;
  }
}

TEST(EnergyExtractorStreaming, NoveltyOnlyWhereTheLevelRises) {
  // A tone whose period divides the hop: every window sees the same samples, so the floor spectrum
  // stays the same. Window 1 counts the whole floor as new; from window 3 on nothing is new.
  const int frames = kN + 10 * kHop;
  std::vector<float> tone(frames);
  for (int i = 0; i < frames; ++i) tone[i] = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 10.0 * i / kHop));
  EnergyExtractor extractor(kRate);
  extractor.process(tone.data(), 1, frames);
  const int band = 6;  // 500-800 Hz holds the tone at 646.6 Hz
  EXPECT_EQ(extractor.noveltyLevel(band)[0], 0.0f);
  EXPECT_GT(extractor.noveltyLevel(band)[1], 0.0f);
  for (int w = 3; w < extractor.windowCount(); ++w) {
    for (int b = 0; b < EnergyExtractor::kBandCount; ++b) EXPECT_NEAR(extractor.noveltyLevel(b)[w], 0.0f, 1e-6) << b << " " << w;
  }
}

TEST(EnergySegments, ThirtyTwoBeatSegmentsAtTheTrackTempo) {
  struct Case {
    double bpm;
    double seconds;
    int segments;
  };
  // 120 BPM: 16 s per segment, 40 s are 2.5 segments -> 2. 128 BPM: 15 s, 40 s -> 2.67 -> 2;
  // 100 BPM: 19.2 s, 55 s -> 2.86 -> 3.
  for (const Case& c : {Case{120.0, 40.0, 2}, Case{128.0, 40.0, 2}, Case{100.0, 55.0, 3}}) {
    const std::vector<float> signal = clickTrack(c.bpm, c.seconds);
    EnergyExtractor extractor(kRate);
    extractor.process(signal.data(), 1, static_cast<int>(signal.size()));
    extractor.finish();
    ASSERT_EQ(extractor.segmentCount(), c.segments) << c.bpm;
    const double tempo = extractor.segmentAnalyses()[0].tempo;
    EXPECT_NEAR(tempo, c.bpm, 0.5) << c.bpm;
    for (int i = 0; i < extractor.segmentCount(); ++i) {
      EnergySegment segment;
      ASSERT_TRUE(extractor.segment(i, segment, true));
      EXPECT_DOUBLE_EQ(segment.start, i * 32 * 60.0 / tempo);
      EXPECT_DOUBLE_EQ(segment.end, (i + 1) * 32 * 60.0 / tempo);
      ASSERT_EQ(segment.features.size(), 183u);
      EXPECT_DOUBLE_EQ(segment.features[0], 0.01332 * tempo);
      // The clicks' level over the segment, as the hops describe it.
      const auto first = static_cast<std::size_t>(segment.start * kRate);
      const auto last = std::min(signal.size(), static_cast<std::size_t>(segment.end * kRate));
      double squares = 0.0;
      for (std::size_t s = first; s < last; ++s) squares += signal[s] * signal[s];
      EXPECT_NEAR(segment.volumeRmsDb, 10.0 * std::log10(squares / (last - first)), 0.5);
      EnergySegment bare;
      ASSERT_TRUE(extractor.segment(i, bare, false));
      EXPECT_TRUE(bare.features.empty());
      EXPECT_EQ(bare.volumeRmsDb, segment.volumeRmsDb);
    }
    // Clicks on the beats: on the sixteenths only every fourth position carries onset, so the
    // lag-0 rhythm count of the low band sits well below the 128 of a flat curve.
    EnergySegment segment;
    extractor.segment(0, segment, true);
    EXPECT_LT(segment.features[3] / 0.013, 80.0);  // band 1's count calibration, gain 1
    EXPECT_GT(segment.features[3] / 0.013, 16.0);
  }
}

TEST(EnergySegments, SilenceShortTracksAndQueriesOutOfRange) {
  EnergySegment out;
  out.start = 5.0;
  out.features = {1.0};

  EnergyExtractor none(kRate);
  const std::vector<float> brief = noise(kN - 1, 6);
  none.process(brief.data(), 1, kN - 1);
  none.finish();
  EXPECT_EQ(none.segmentCount(), 0);
  EXPECT_FALSE(none.segment(0, out, true));
  EXPECT_EQ(out.start, 0.0);
  EXPECT_TRUE(out.features.empty());

  EnergyExtractor noRate(0);
  const std::vector<float> clicks = clickTrack(120.0, 2.0);
  noRate.process(clicks.data(), 1, static_cast<int>(clicks.size()));
  noRate.finish();
  EXPECT_EQ(noRate.windowCount(), 0);
  EXPECT_EQ(noRate.segmentCount(), 0);

  // Silence has no tempo peak: 128 BPM, 15 s segments; 20 s is 1.33 segments -> 1.
  const std::vector<float> silence(20 * kRate, 0.0f);
  EnergyExtractor quiet(kRate);
  quiet.process(silence.data(), 1, static_cast<int>(silence.size()));
  quiet.finish();
  quiet.finish();  // a second finish adds nothing
  ASSERT_EQ(quiet.segmentCount(), 1);
  EXPECT_TRUE(quiet.segment(0, out, true));
  EXPECT_EQ(out.start, 0.0);
  EXPECT_EQ(out.end, 15.0);
  EXPECT_EQ(out.volumeRmsDb, -1000.0);
  ASSERT_EQ(out.features.size(), 183u);
  // Energy, rhythm levels and steady levels are 0; every rhythm count is 128 x its scale.
  EXPECT_DOUBLE_EQ(out.features[1], 0.0);
  EXPECT_NEAR(out.features[3], 128 * 0.013, 1e-12);
  EXPECT_DOUBLE_EQ(out.features[12], 0.0);
  EXPECT_FALSE(quiet.segment(1, out, true));
  EXPECT_FALSE(quiet.segment(-1, out, true));

  // Fewer windows than 0.7 of a segment still give one segment over all of them; 3 s at 128 BPM.
  const std::vector<float> shortClicks = clickTrack(128.0, 3.0);
  EnergyExtractor small(kRate);
  small.process(shortClicks.data(), 1, static_cast<int>(shortClicks.size()));
  small.finish();
  ASSERT_EQ(small.segmentCount(), 1);
  small.segment(0, out, false);
  EXPECT_GT(out.volumeRmsDb, -40.0);
}

TEST(EnergySegments, TempoPeakOfTheCombinedCurve) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, float>> values;  // index, value over a curve of zeros
    int peak;
  };
  const std::vector<Case> cases = {
      {"no peak above 0", {}, -1},
      {"single", {{100, 1.0f}}, 100},
      {"highest wins", {{100, 1.0f}, {300, 2.0f}, {400, 1.5f}}, 300},
      {"first of equal heights", {{100, 2.0f}, {300, 2.0f}}, 100},
      {"plateau counts once, from its start", {{200, 1.0f}, {201, 1.0f}, {202, 1.0f}}, 200},
      {"shoulder is no peak", {{200, 1.0f}, {201, 1.0f}, {202, 2.0f}}, 202},
      {"rising into the end of the list", {{529, 1.0f}, {530, 2.0f}, {531, 3.0f}, {532, 4.0f}, {533, 5.0f}}, -1},
      {"candidates 0 and 1 are not looked at", {{0, 9.0f}, {1, 8.0f}, {50, 1.0f}}, 50},
  };
  for (const Case& c : cases) {
    std::vector<float> curve(534, 0.0f);
    for (const auto& [index, value] : c.values) curve[index] = value;
    EXPECT_EQ(EnergyExtractor::tempoPeak(curve), c.peak) << c.name;
  }
}

TEST(EnergySegments, LagProductStatistics) {
  // A flat curve: q = c and all 128 values count, at every offset and lag.
  std::vector<double> flat(256, 0.75);
  for (int offset : {0, 1}) {
    for (int lag : {0, 2, 4, 8}) {
      const auto stats = EnergyExtractor::lagProductStats(flat.data(), offset, 2, lag);
      EXPECT_DOUBLE_EQ(stats.q, 0.75);
      EXPECT_EQ(stats.count, 128.0);
    }
  }
  // Positions wrap: with level 1 on [200, 256) and [0, 8), lag 8 pairs 248...255 with 0...7,
  // so 56 of the 256 products are 1 (48 without the wrap).
  std::vector<double> block(256, 0.0);
  for (int i = 200; i < 256; ++i) block[i] = 1.0;
  for (int i = 0; i < 8; ++i) block[i] = -1.0;  // magnitudes count
  const auto wrapped = EnergyExtractor::lagProductStats(block.data(), 0, 1, 8);
  EXPECT_DOUBLE_EQ(wrapped.q, 1.0);
  EXPECT_EQ(wrapped.count, 56.0);
  // Lag 0 is the magnitude itself; the 0.9 quantile of 64 ones among 256 values.
  const auto plain = EnergyExtractor::lagProductStats(block.data(), 0, 1, 0);
  EXPECT_DOUBLE_EQ(plain.q, 1.0);
  EXPECT_EQ(plain.count, 64.0);
}

TEST(EnergySegments, FeaturesOfACalibratedSegment) {
  // Flat curves of level c in every band: the lag statistics give q = c everywhere, so each
  // feature follows from the calibration alone. Loudness: h = sqrt(14 x 2) c, gain sqrt(150 / h).
  EnergyExtractor::SegmentAnalysis analysis;
  analysis.tempo = 125.0;
  const double c = 2.0;
  analysis.bandEnergy.assign(14, 3.0);
  analysis.onsetCurve.assign(14, std::vector<double>(256, c));
  analysis.steadyCurve.assign(14, std::vector<double>(256, c));
  const std::vector<double> features = EnergyExtractor::segmentFeatures(analysis);
  ASSERT_EQ(features.size(), 183u);
  const double gain = std::sqrt(150.0 / (std::sqrt(28.0) * c));
  const double q = c * gain;
  EXPECT_DOUBLE_EQ(features[0], 125.0 * 0.01332);
  // Band 1 (positions 1 ... 13) with its gains.
  const double level = 1.41 * std::pow(1.9 * 0.038 * q, 0.8);
  const double count = 0.013 * 128;
  const double expected[13] = {3.0 * gain * 0.000478186933892305 * 1.00415598095355,
                               level,
                               count,
                               0.3 * level,
                               0.5 * count * 0.999144525716149,
                               0.3 * level * 0.984051232717024,
                               0.5 * count * 0.971385270991076,
                               0.3 * level * 1.00251481138054,
                               0.48 * count,
                               0.29 * level,
                               0.29 * 0.8 * count * 0.991295330003507,
                               0.0175 * q * 0.998246287360436,
                               0.0193 * q};
  for (int i = 0; i < 13; ++i) EXPECT_NEAR(features[1 + i], expected[i], 1e-12 * std::max(1.0, expected[i])) << i;
  // Band 14's steady levels, the last two features.
  EXPECT_NEAR(features[181], 0.0120369847769597 * q * 1.00721095390721, 1e-12);
  EXPECT_NEAR(features[182], 0.0127736532260606 * q * 1.00010488002333, 1e-12);
}

}  // namespace
}  // namespace Vesk
