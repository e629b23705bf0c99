/*
 * Feeds made-up spectral peaks to TuningTracker and checks the histograms, then the fitted track.
 * Positions are built by dividing a frequency by kBinWidth, and the same width goes to addFrame,
 * which multiplies it back into hertz. The track tests add their frames first and call
 * computeTrack before they read the result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "analysis/vesk/a_weighting.h"
#include "analysis/vesk/key/tuning_tracker.h"

namespace {

constexpr float kBinWidth = 44100.0f / 4096.0f;

// One frame's peaks: the partials 1, 2 and 3 of A3 = 220 Hz detuned by some semitones.
std::vector<SpectralPeak> partials(double detune) {
  // Three partials for a detune of 0.3 lie near 0.3, 0.3 and 0.32 of a semitone, because the third
  // partial is 19.02 semitones above the first.
  std::vector<SpectralPeak> peaks;
  for (int n = 1; n <= 3; ++n) {
    const double hz = 220.0 * n * std::pow(2.0, detune / 12.0);
    peaks.push_back({static_cast<float>(hz / kBinWidth), 1.0f / n});
  }
  return peaks;
}

TEST(TuningTracker, HistogramCoversFourTenthsOfASemitoneCyclically) {
  TuningTracker tracker;
  tracker.addFrame({}, kBinWidth);
  tracker.addFrame({{static_cast<float>(440.0 / kBinWidth), 2.0f}}, kBinWidth);
  ASSERT_EQ(tracker.frameCount(), 2u);
  for (int j = 0; j < 16; ++j) EXPECT_EQ(tracker.histogram(0)[j], 0.0f);
  const float* h = tracker.histogram(1);
  // 440 Hz falls exactly on bin 0, where the Hann factor is 1, so the bin holds the bare squared
  // weight of a peak of magnitude 2.
  const double weight = aWeighting(440.0) * 2.0 / std::pow(440.0, 0.25);
  EXPECT_NEAR(h[0], weight * weight, 1e-3 * weight * weight);
  // Symmetric around bin 0 across the wrap, nothing from 7/16 of a semitone on.
  for (int j = 1; j < 7; ++j) {
    EXPECT_GT(h[j], 0.0f) << j;
    EXPECT_NEAR(h[j], h[16 - j], 1e-4 * h[0]) << j;
  }
  // Bin 6 is 0.375 of a semitone away and still inside the 0.4 reach; bin 7 is 0.4375 away and
  // outside.
  for (int j = 7; j <= 9; ++j) EXPECT_EQ(h[j], 0.0f) << j;
  // A peak at no frequency adds nothing.
  tracker.addFrame({{0.0f, 1.0f}, {-3.0f, 1.0f}}, kBinWidth);
  for (int j = 0; j < 16; ++j) EXPECT_EQ(tracker.histogram(2)[j], 0.0f);
}

TEST(TuningTracker, TracksSteadyAndDriftingDetuning) {
  struct Case {
    const char* name;
    double from;
    double to;
  };
  for (const Case& c : {Case{"in tune", 0.0, 0.0}, Case{"+0.3", 0.3, 0.3}, Case{"-0.2", -0.2, -0.2},
                        Case{"drift across the boundary", 0.2, 0.8}}) {
    TuningTracker tracker;
    const int frames = 101;
    // The drifting case moves 0.006 of a semitone a frame and must pass 0.5 without jumping to
    // -0.5.
    for (int i = 0; i < frames; ++i) tracker.addFrame(partials(c.from + (c.to - c.from) * i / (frames - 1)), kBinWidth);
    tracker.computeTrack();
    ASSERT_EQ(tracker.track().size(), static_cast<std::size_t>(frames)) << c.name;
    for (int i = 0; i < frames; ++i) {
      const double expected = c.from + (c.to - c.from) * i / (frames - 1);
      EXPECT_NEAR(tracker.track()[i], expected, 0.05) << c.name << " frame " << i;
    }
  }
}

TEST(TuningTracker, EmptyAndShortTracks) {
  TuningTracker tracker;
  tracker.computeTrack();
  EXPECT_TRUE(tracker.track().empty());
  // Fewer frames than a window: the window at 0 reaches them all.
  for (int i = 0; i < 5; ++i) tracker.addFrame(partials(0.3), kBinWidth);
  tracker.computeTrack();
  ASSERT_EQ(tracker.track().size(), 5u);
  for (double v : tracker.track()) EXPECT_NEAR(v, 0.3, 0.05);
  // computeTrack again replaces the track.
  tracker.addFrame(partials(0.3), kBinWidth);
  tracker.computeTrack();
  EXPECT_EQ(tracker.track().size(), 6u);
}

}  // namespace
