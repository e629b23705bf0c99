/*
 * Checks the numeric side of the lucid layer, with no GL context. Audio samples and a beat
 * position go into an analyser, and the pulse, energy, bands and time that come out are compared
 * with formulas worked out here. An analyser remembers its last step, so a test that wants raw
 * values makes a new one or forces a restart. The portal geometry takes its scenes, time and
 * aspect as arguments, so those tests can jump to any moment of the zoom.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>

#include "engine/video/layers/scenes/lucid_layer.h"

namespace tessaro::audio_engine::video {
namespace {

using Input = LucidLayer::AnalysisInput;

// Leaving out the beat gives NAN, which clears beatKnown. The input points into the vector without
// copying it, so the samples must outlive the step that reads them.
Input at(double time, const std::vector<float>& samples, double beat = NAN) {
  Input in;
  in.time = time;
  in.beat = beat;
  in.beatKnown = std::isfinite(beat);
  in.samples = samples.data();
  in.count = samples.size();
  return in;
}

TEST(LucidAnalysis, TheTransformAndTheMagnitude) {
  std::mt19937 random(3);
  std::uniform_real_distribution<float> value(-1, 1);
  std::array<float, 1024> real{};
  std::array<float, 1024> imag{};
  for (float& x : real) x = value(random);
  // The transform overwrites both arrays, so the input is copied first for the direct sum below.
  const auto input = real;
  fft1024(real, imag);
  // Bins 0, 5 and 511 lie in the lower half of the spectrum and 700 in the upper half, so the
  // whole output is covered and not just the bins a real signal needs.
  for (std::size_t k : {0u, 5u, 511u, 700u}) {
    std::complex<double> sum = 0;
    for (std::size_t n = 0; n < 1024; ++n)
      sum += double(input[n]) * std::polar(1.0, -2 * std::numbers::pi * double(k * n) / 1024);
    EXPECT_NEAR(real[k], sum.real(), 2e-3) << k;
    EXPECT_NEAR(imag[k], sum.imag(), 2e-3) << k;
  }
  // Squaring 3e200 overflows a double and squaring 3e-200 underflows to zero, so a plain square
  // root of the sum of squares would fail both checks.
  EXPECT_DOUBLE_EQ(magnitude(3e200, -4e200), 5e200);
  EXPECT_DOUBLE_EQ(magnitude(3e-200, 4e-200), 5e-200);
  EXPECT_EQ(magnitude(0, -0.0), 0);
}

TEST(LucidAnalysis, TheFirstStepAndARestartAnswerRawValues) {
  LucidLayer::Analyser analyser;
  const std::vector<float> silence(1024, 0.0f);
  auto values = analyser.step(at(10, silence, 4));
  EXPECT_DOUBLE_EQ(values.pulse, 0.75) << "on the beat, unsmoothed";
  EXPECT_EQ(values.energy, 0);
  for (float band : values.bands) EXPECT_EQ(band, 0);
  EXPECT_DOUBLE_EQ(values.beatCount, 4);
  EXPECT_DOUBLE_EQ(values.time, 9);
  // 1/30 s later the pulse is smoothed towards its new raw value.
  values = analyser.step(at(10 + 1.0 / 30, silence, 4.25));
  // A quarter beat after beat 4 the raw pulse is exp(-1.75), about 0.174.
  const double raw = std::exp(-7 * 0.25);
  // The pulse was 1 before scaling and closes 1 - exp(-dt / 0.16) of the gap, about 0.188 for 1/30
  // s. That gives 1 - 0.188 * 0.826 = 0.845, or about 0.633 after the 0.75 scale.
  EXPECT_NEAR(values.pulse, (1 - std::expm1(-(1.0 / 30) / 0.16) * (raw - 1)) * 0.75, 1e-12);
  // 0.6 s later: a restart.
  values = analyser.step(at(10.7, silence, 4.5));
  // Half a beat in, the raw pulse is exp(-3.5), about 0.030. Any blend with the earlier, much
  // higher pulse would miss the tolerance.
  EXPECT_NEAR(values.pulse, std::exp(-3.5) * 0.75, 1e-12);
  // Back in time: a restart too.
  values = analyser.step(at(1, silence, 1.5));
  EXPECT_NEAR(values.pulse, std::exp(-3.5) * 0.75, 1e-12);
}

TEST(LucidAnalysis, TheBeatDrivesThePulseAndTheTimeBase) {
  LucidLayer::Analyser analyser;
  const std::vector<float> silence(16, 0.0f);  // shorter than the window: zero-padded
  auto values = analyser.step(at(0.25, silence));
  // At 120 BPM, 0.25 s is 120 * 0.25 / 60 = 0.5 beat, hence the same exp(-3.5).
  EXPECT_NEAR(values.pulse, std::exp(-3.5) * 0.75, 1e-12) << "no beat position: tempo x time / 60";
  LucidLayer::Analyser negative;
  values = negative.step(at(1, silence, -2.5));
  EXPECT_EQ(values.pulse, 0);
  EXPECT_EQ(values.beatCount, 0);

  // The clock stays at 3 s and each call gets a new analyser, so differences between results come
  // from the beat alone.
  auto beatDriven = [&](double beat) {
    LucidLayer::Analyser fresh;
    Input in = at(3, silence, beat);
    in.beatDriven = true;
    return fresh.step(in).time;
  };
  // A beat at 120 BPM lasts 0.5 s and the time base runs at 0.9 of that, just as 10 s became 9 in
  // the first-step test.
  EXPECT_NEAR(beatDriven(8) - beatDriven(7), 0.45, 1e-12) << "a whole beat at 120 BPM";
  EXPECT_LT(beatDriven(7.2) - beatDriven(7), beatDriven(7.6) - beatDriven(7.4)) << "slow before 0.35, fast after";
}

TEST(LucidAnalysis, BassLightsTheLowBandsAndTheEnergy) {
  std::vector<float> bass(2048);
  for (std::size_t i = 0; i < bass.size(); ++i)
    bass[i] = float(0.5 * std::sin(2 * std::numbers::pi * 60 * double(i) / 44100));
  LucidLayer::Analyser analyser;
  // Bins are 44100 / 1024, about 43 Hz wide, so the 60 Hz tone falls between bins 1 and 2, at the
  // low end of the bands.
  const auto values = analyser.step(at(0, bass, 0));
  EXPECT_GT(values.bands[0], 0.5);
  EXPECT_GT(values.bands[1], 0.5) << "bands 0 and 1 both read bin 1";
  EXPECT_LT(values.bands[15], 0.1);
  EXPECT_GT(values.energy, 0.3);
  // Non-finite samples count as silence.
  std::vector<float> broken(1024, std::numeric_limits<float>::quiet_NaN());
  broken[3] = std::numeric_limits<float>::infinity();
  LucidLayer::Analyser quiet;
  const auto nothing = quiet.step(at(0, broken, 0));
  EXPECT_EQ(nothing.energy, 0);
  for (float b : quiet.byteSpectrum()) EXPECT_EQ(b, 0);
}

LucidPortal portal(std::size_t points = 4) {
  LucidPortal made;
  made.imageAspect = 16.0 / 9;
  for (int k = 0; k < 4; ++k) {
    PortalScene scene;
    scene.anchorX = 0.3 + 0.1 * k;
    scene.anchorY = 0.4;
    scene.scale = 0.25;
    // The last tile value and the feather differ for each scene, so a test can tell which scene
    // fills a slot.
    scene.tile = {1, 2, 3, double(k)};
    scene.feather = 0.01 * k;
    for (std::size_t p = 0; p < points; ++p) {
      const double angle = 2 * std::numbers::pi * double(p) / double(points);
      scene.points.push_back({scene.anchorX + 0.05 * std::cos(angle), scene.anchorY + 0.05 * std::sin(angle)});
    }
    made.scenes.push_back(scene);
  }
  return made;
}

TEST(LucidPortalGeometry, ZoomsIntoEachSceneInTurn) {
  const LucidPortal scenes = portal();
  const double Z = LucidLayer::portalMaxZoom(scenes);
  EXPECT_GE(Z, 2.8);
  const double L = std::log(Z);
  auto view = LucidLayer::portalView(scenes, 0, 16.0 / 9);
  EXPECT_EQ(view.current, 0);
  EXPECT_DOUBLE_EQ(view.zoom, 1);
  EXPECT_DOUBLE_EQ(view.centerX, 0.5) << "rx = 1: the anchor limited to [0.5, 0.5]";
  EXPECT_DOUBLE_EQ(view.centerY, 0.5);
  // The zoom grows as exp(0.24 * t), so dividing a log zoom by 0.24 gives the time at which it is
  // reached.
  view = LucidLayer::portalView(scenes, L / 0.24, 16.0 / 9);
  EXPECT_EQ(view.current, 0);
  EXPECT_NEAR(view.zoom, Z, 1e-9);
  const double d0 = -std::log(0.25);
  // Scene 1 takes over once the log zoom passes L + d0. The zoom, by then 4 * Z, is multiplied by
  // the scale 0.25 and is Z again; the 1e-9 puts the time just past the switch.
  view = LucidLayer::portalView(scenes, (L + d0 + 1e-9) / 0.24, 16.0 / 9);
  EXPECT_EQ(view.current, 1);
  EXPECT_NEAR(view.zoom, Z, 1e-6);
  EXPECT_FLOAT_EQ(view.windows[0], 0.4f) << "the slots rotated: slot 0 is scene 1";
  // Vertical positions are flipped: the anchor's 0.4 becomes 1 - 0.4.
  EXPECT_FLOAT_EQ(view.windows[1], 0.6f);
  EXPECT_FLOAT_EQ(view.tiles[3], 1);
  EXPECT_FLOAT_EQ(view.masks[0], 0.01f);
  EXPECT_FLOAT_EQ(view.masks[3], 0.28f);
  view = LucidLayer::portalView(scenes, (L + 4 * d0 + 1e-9) / 0.24, 16.0 / 9);
  EXPECT_EQ(view.current, 0) << "after the four scenes the cycle returns";
}

TEST(LucidPortalGeometry, ContoursTakeTwelvePoints) {
  auto view = LucidLayer::portalView(portal(1), 5, 1.0);
  // A contour with fewer than twelve points is filled up, here by repeating its one point.
  for (int k = 0; k < 12; ++k) {
    EXPECT_FLOAT_EQ(view.contours[2 * k], view.contours[0]);
    EXPECT_FLOAT_EQ(view.contours[2 * k + 1], view.contours[1]);
  }
  EXPECT_FLOAT_EQ(view.bounds[0], view.bounds[2]) << "one point: bounds of zero size";
  const LucidPortal many = portal(20);
  view = LucidLayer::portalView(many, 0, 1.0);
  // Of twenty points the first twelve are taken in order, not a spread over the whole outline.
  EXPECT_FLOAT_EQ(view.contours[2 * 11], float(many.scenes[0].points[11].first));
  EXPECT_FLOAT_EQ(view.contours[2 * 11 + 1], float(1 - many.scenes[0].points[11].second));
  // Each scene owns twelve x, y pairs, so scene 1 starts at index 24.
  EXPECT_FLOAT_EQ(view.contours[2 * 12], float(many.scenes[1].points[0].first));
}

}  // namespace
}  // namespace tessaro::audio_engine::video
