#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/scratch/patterns/letter_pattern.h"
#include "engine/scratch/patterns/pattern_builder.h"
#include "engine/scratch/motion/trajectory_profile.h"

namespace tessaro::audio_engine::scratch {
namespace {

constexpr double kForward = 0.182653;
constexpr double kReverse = 0.162086;
constexpr double kBase = 2.386;
constexpr double kSpan = 219.1946 - 2.386;

ScratchOptions professionalLayout() {
  ScratchOptions options;
  options.tempo = 120;
  options.msPerUnit = templateLetterStep();
  return options;
}

std::string failure(const Pattern& pattern, double duration) {
  try {
    buildLetterPattern(pattern, duration);
  } catch (const std::invalid_argument& error) {
    return error.what();
  }
  return "";
}

TEST(TrajectoryProfile, LetterStepAndRenderDefaults) {
  EXPECT_DOUBLE_EQ(templateLetterStep(), 30.972657142857142);
  EXPECT_DOUBLE_EQ(letterStepFor(1, 33.66), templateLetterStep());
  EXPECT_EQ(letterStepFor(0, 33.66), 33.66);
  EXPECT_EQ(letterStepFor(std::nullopt, 20.0), 20.0);
  const TrajectoryProfile& profile = trajectoryProfile();
  EXPECT_EQ(profile.trajectory.points.size(), 28u);
  EXPECT_EQ(profile.trajectory.peakIndex(), 16u);
  EXPECT_EQ(profile.renderDefaults.kernel, 2);
  EXPECT_EQ(profile.renderDefaults.gain, 1.45);
  EXPECT_EQ(profile.renderDefaults.lowPassHz, 10000.0);
}

TEST(LetterPattern, StrokesFollowTheTemplateScaledToTheirDistance) {
  const Pattern dada = buildPattern("DADA", professionalLayout());
  const std::vector<StrokeItem> items = strokeItems(dada);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].weight, kForward);
  EXPECT_EQ(items[1].weight, kReverse);
  EXPECT_DOUBLE_EQ(naturalDuration(dada), 2 * (kForward + kReverse));
  const Trajectory trajectory = buildLetterPattern(dada, naturalDuration(dada));
  // 17 points for the first forward half, then 11 and 16 and 11 more.
  ASSERT_EQ(trajectory.points.size(), 17u + 11u + 16u + 11u);
  // Each stroke climbs 3/7 of the template's height, at the template's own times.
  const Trajectory& pattern = trajectoryProfile().trajectory;
  for (std::size_t j = 0; j <= 16; ++j) {
    EXPECT_NEAR(trajectory.points[j].first, pattern.points[j].first, 1e-12);
    EXPECT_NEAR(trajectory.points[j].second, kBase + 3.0 / 7 * (pattern.points[j].second - kBase), 1e-9);
  }
  EXPECT_NEAR(trajectory.points[16 + 11].second, kBase, 1e-9);
  EXPECT_DOUBLE_EQ(trajectory.points.back().first, naturalDuration(dada));
  // The envelope is the template's, stretched from 0.344739 s to the letter pattern's length.
  EXPECT_DOUBLE_EQ(trajectory.envelope.back().first, 0.08 * naturalDuration(dada) / 0.344739);
  ASSERT_TRUE(trajectory.startSlope);
  EXPECT_DOUBLE_EQ(*trajectory.startSlope, 0.625 * 3.0 / 7 * kForward / kForward);
  EXPECT_TRUE(trajectory.mutes.empty());
}

TEST(LetterPattern, RunsAndTheStrokesAfterThem) {
  // R runs at normal speed for its beat (0.5 s at 120 beats per minute), then D comes back
  // down: a stroke after a run weighs its distance / 7 of the reverse half.
  const Pattern pattern = buildPattern("R.D", professionalLayout());
  const std::vector<StrokeItem> items = strokeItems(pattern);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_TRUE(items[0].free);
  EXPECT_NEAR(items[0].weight, 0.5, 1e-12);
  const double distance = items[1].startPos - items[1].endPos;
  EXPECT_NEAR(items[1].weight, kReverse * distance / 7, 1e-12);

  // A run item is drawn in about 10 ms steps, 8 to 64 of them.
  const Pattern run = buildPattern("R", professionalLayout());
  for (const auto& [duration, points] : {std::pair{0.5, 51u}, std::pair{0.05, 9u}, std::pair{1.0, 65u}}) {
    const Trajectory trajectory = buildLetterPattern(run, duration);
    EXPECT_EQ(trajectory.points.size(), points) << duration << " s";
    EXPECT_NEAR(trajectory.points.back().second, kBase + kSpan * run.segments[0].endPos / 7, 1e-9);
  }
  // A first item that does not move up leaves the start slope unset.
  EXPECT_FALSE(buildLetterPattern(buildPattern("<E", professionalLayout()), 0.5).startSlope);
  EXPECT_TRUE(buildLetterPattern(buildPattern("E", professionalLayout()), 0.5).startSlope);
}

TEST(LetterPattern, RefusedPatternsAndDurations) {
  const Pattern q = buildPattern("QA", professionalLayout());
  EXPECT_EQ(failure(q, 0.5), "");
  EXPECT_EQ(failure(buildPattern("SA", professionalLayout()), 0.5),
            "Professional patterns support target letters up to Q (uppercase A-Q or muted a-q)");
  EXPECT_EQ(failure(q, 0), "Professional letter patterns require a positive duration");
  EXPECT_EQ(failure(q, std::nan("")), "Professional letter patterns require a positive duration");
  EXPECT_EQ(failure(Pattern{}, 0.5), "Professional letter patterns need at least one stroke");
}

TEST(LetterPattern, MutedLettersBecomeMergedSpans) {
  // E up; then d, c (muted) and A down in one stroke: d and c cover the first half of its distance.
  const Pattern pattern = buildPattern("EdcA", professionalLayout());
  const double duration = naturalDuration(pattern);
  const Trajectory trajectory = buildLetterPattern(pattern, duration);
  ASSERT_EQ(trajectory.mutes.size(), 1u);
  const double downStart = duration * kForward / (kForward + kReverse);
  EXPECT_NEAR(trajectory.mutes[0].first, downStart, 1e-12);
  EXPECT_NEAR(trajectory.mutes[0].second,
              downStart + timeAtFraction(TemplateHalf::reverse, 0.5) * (duration - downStart), 1e-12);
  // A muted letter at the end is silent up to the pattern's end.
  const Trajectory last = buildLetterPattern(buildPattern("Ea", professionalLayout()), 0.7);
  ASSERT_EQ(last.mutes.size(), 1u);
  EXPECT_DOUBLE_EQ(last.mutes[0].second, 0.7);
  // Fractions beyond a half's range come back clamped.
  EXPECT_EQ(timeAtFraction(TemplateHalf::forward, 0), 0);
  EXPECT_EQ(timeAtFraction(TemplateHalf::forward, 1), 1);
  EXPECT_EQ(timeAtFraction(TemplateHalf::reverse, 1.5), 1);
}

// The spline as the formulas give it, scanning for the interval.
double plainPosition(const Trajectory& t, double at, const std::vector<double>& m) {
  if (at <= t.points.front().first) return t.points.front().second;
  if (at >= t.points.back().first) return t.points.back().second;
  std::size_t i = 0;
  while (!(at <= t.points[i + 1].first)) ++i;
  const double h = t.points[i + 1].first - t.points[i].first;
  const double s = (at - t.points[i].first) / h;
  return (std::pow(1 - s, 3) - (1 - s)) * m[i] * h * h / 6 + (s * s * s - s) * m[i + 1] * h * h / 6 +
         s * t.points[i + 1].second + (1 - s) * t.points[i].second;
}

TEST(Trajectory, TheSplineStartsWithItsSlopeAndEndsAlongItsLastChord) {
  const Trajectory trajectory = buildLetterPattern(buildPattern("EADA.R", professionalLayout()), 1.0);
  const std::vector<double> m = splineCurvatures(trajectory);
  ASSERT_EQ(m.size(), trajectory.points.size());
  const double eps = 1e-7;
  const auto& p = trajectory.points;
  const double startSlope = (trajectory.positionAt(p.front().first + eps, m) - p.front().second) / eps;
  EXPECT_NEAR(startSlope, *trajectory.startSlope * 1000, 0.01 * std::fabs(*trajectory.startSlope * 1000));
  const std::size_t n = p.size();
  const double lastChord = (p[n - 1].second - p[n - 2].second) / (p[n - 1].first - p[n - 2].first);
  const double endSlope = (p.back().second - trajectory.positionAt(p.back().first - eps, m)) / eps;
  EXPECT_NEAR(endSlope, lastChord, 0.01 * std::fabs(lastChord) + 1e-3);
  for (std::size_t k = 0; k < p.size(); ++k) EXPECT_NEAR(trajectory.positionAt(p[k].first, m), p[k].second, 1e-9);
  for (double at = -0.1; at < 1.1; at += 0.000731) {
    EXPECT_DOUBLE_EQ(trajectory.positionAt(at, m), plainPosition(trajectory, at, m)) << at;
  }
  EXPECT_EQ(Trajectory{}.positionAt(0.3, {}), 0);
}

}  // namespace
}  // namespace tessaro::audio_engine::scratch
