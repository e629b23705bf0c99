/*
 * Checks the curve functions in two ways. The oracle test reads recorded calls from a text file,
 * sends each through compute() and compares results bit for bit. The other tests pin down
 * hand-picked cases such as jumps, rounding, empty curves and bends, which show the intended
 * behaviour when an oracle line fails.
 */
#include "engine/automation/curves/automation_curves.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/paths/test_folders.h"

namespace automation = tessaro::audio_engine::automation;
namespace model = tessaro::audio_engine::model;
using automation::detail::Params;

namespace {

// Comparing bits tells 0.0 from -0.0, which == treats as equal.
std::uint64_t bitsOf(double x) { return std::bit_cast<std::uint64_t>(x); }

struct OracleLine {
  std::string name;
  std::vector<double> inputs;
  double expected = 0;
};

// A line is a function name followed by doubles as hexadecimal bit patterns, so no decimal
// rounding creeps in: 3ff0000000000000 is 1.0. Empty lines and lines starting with # are skipped.
// A file that cannot be opened gives an empty list, which the test reports.
std::vector<OracleLine> readOracle() {
  std::ifstream file(test_folders::source() / "engine/automation/tests/curve_oracle.txt");
  std::vector<OracleLine> lines;
  std::string text;
  while (std::getline(file, text)) {
    if (text.empty() || text[0] == '#') continue;
    std::istringstream fields(text);
    OracleLine line;
    fields >> line.name;
    std::string word;
    while (fields >> word) line.inputs.push_back(std::bit_cast<double>(std::stoull(word, nullptr, 16)));
    // The last number is the expected result, so a line needs at least one; back() on an empty
    // vector is undefined.
    line.expected = line.inputs.back();
    line.inputs.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

Params swooshParams(double level, double type) {
  Params params;
  params.set("level", level);
  // NaN stands for an absent type, leaving the row unset instead of storing NaN.
  if (!std::isnan(type)) params.set("type", type);
  return params;
}

double compute(const OracleLine& line) {
  const std::vector<double>& in = line.inputs;
  if (line.name == "skewToKneeX") return automation::skewToKneeX(in[0]);
  if (line.name == "slopeToKneeY") return automation::slopeToKneeY(in[0]);
  if (line.name == "shapeFraction") return automation::shapeFraction(in[0], in[1], in[2]);
  if (line.name == "shapeProgress") return automation::shapeProgress(in[0], in[1], in[2]);
  if (line.name == "divisionForIndex") return automation::divisionForIndex(in[0]);
  if (line.name == "mixDecibels") return automation::mixDecibels(in[0], in[1], in[2]);
  if (line.name == "swooshLevel") return automation::swooshLevel(swooshParams(in[0], in[1]), in[2]);
  if (line.name == "evaluatePoints") {
    std::vector<model::AutomationPoint> points;
    // Points follow the four leading inputs (time, fallback, flag, count), four numbers each, so
    // point 0 starts at index 4 and point 1 at index 8. The third member of a point is not
    // recorded and is set to 0.
    const auto count = static_cast<std::size_t>(in[3]);
    for (std::size_t i = 0; i < count; ++i) {
      points.push_back({in[4 + 4 * i], in[5 + 4 * i], 0, in[6 + 4 * i], in[7 + 4 * i]});
    }
    return automation::evaluatePoints(points, in[0], in[1], in[2] != 0);
  }
  ADD_FAILURE() << "unknown oracle function " << line.name;
  return 0;
}

TEST(AutomationCurves, MatchTheApplicationsJavaScriptBitForBit) {
  const std::vector<OracleLine> lines = readOracle();
  ASSERT_FALSE(lines.empty()) << "curve_oracle.txt missing";
  int mismatches = 0;
  for (const OracleLine& line : lines) {
    const double actual = compute(line);
    // NaN has many bit patterns, so an expected NaN accepts any NaN.
    const bool same = std::isnan(line.expected) ? std::isnan(actual) : bitsOf(actual) == bitsOf(line.expected);
    // The counter rises for each mismatch, but only the first 20 are printed.
    if (!same && ++mismatches <= 20) {
      std::ostringstream inputs;
      for (double x : line.inputs) inputs << ' ' << x;
      ADD_FAILURE() << line.name << inputs.str() << ": expected " << line.expected << ", got " << actual;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

struct EvaluateCase {
  std::vector<model::AutomationPoint> points;
  double time;
  double expected;
};

// Times outside the curve hold its end values, and where two points share a time the later one
// counts, so the jump gives 1 at beat 2. Results are rounded to six decimals, 1/3 becoming
// 0.333333. An empty curve returns the fallback, 0.25.
TEST(AutomationCurves, EvaluatePointsExamples) {
  const std::vector<model::AutomationPoint> line{{0, 0}, {4, 1}};
  const std::vector<model::AutomationPoint> jump{{0, 0}, {2, 0}, {2, 1}, {4, 1}};
  const std::vector<EvaluateCase> cases{
      {line, 2, 0.5},
      {line, 4, 1},
      {line, -1, 0},
      {line, 5, 1},
      {jump, 2, 1},
      {{{0, 0}, {3, 1}}, 1, 0.333333},
      {{{0, 0}, {3, 1}}, 2, 0.666667},
      {{}, 3, 0.25},
  };
  for (const EvaluateCase& c : cases) {
    EXPECT_EQ(automation::evaluatePoints(c.points, c.time, 0.25, true), c.expected) << "at " << c.time;
  }
  // -0.0000004 rounds to zero but keeps its sign. The equality check alone would also pass for
  // 0.0, hence the signbit check.
  const double negativeZero = automation::evaluatePoints({{{0, -0.0000004}, {1, -0.0000004}}}, 0.5, 0, true);
  EXPECT_EQ(negativeZero, 0.0);
  EXPECT_TRUE(std::signbit(negativeZero));
}

TEST(AutomationCurves, BendsAndKnees) {
  EXPECT_EQ(automation::skewToKneeX(0), 0.5);
  EXPECT_EQ(automation::slopeToKneeY(0), 0.5);
  EXPECT_DOUBLE_EQ(automation::skewToKneeX(1), 0.9);
  EXPECT_EQ(automation::slopeToKneeY(1), 0.25);
  // Skew and slope 0 leave the segment linear (the bend itself is not a straight line there).
  const std::vector<model::AutomationPoint> straight{{0, 0}, {1, 1}};
  const std::vector<model::AutomationPoint> bent{{0, 0, 0, 1, 0}, {1, 1}};
  for (double t : {0.1, 0.3, 0.5, 0.8}) EXPECT_EQ(automation::evaluatePoints(straight, t, 0, true), t);
  EXPECT_NE(automation::shapeProgress(0.3, 0, 0), 0.3);
  // Skew 1 puts the knee at (0.9, 0.5): the curve stays low until late and passes the knee.
  EXPECT_LT(automation::evaluatePoints(bent, 0.3, 0, true), 0.01);
  EXPECT_EQ(automation::evaluatePoints(bent, 0.9, 0, true), 0.5);
}

// Indices need not be whole or in range: 2.5 gives 0.25, and -3 still gives a division, 0.03125.
TEST(AutomationCurves, DivisionsAndDecibels) {
  EXPECT_EQ(automation::divisionForIndex(2.5), 0.25);
  EXPECT_EQ(automation::divisionForIndex(-3), 0.03125);
  EXPECT_EQ(automation::divisionForIndex(12), 2);
  EXPECT_EQ(automation::mixDecibels(0, 1, -20), 0);
  EXPECT_DOUBLE_EQ(automation::mixDecibels(-6, 0, -6), -6);
}

TEST(AutomationCurves, SwooshAtItsPeak) {
  Params params;
  params.set("level", 0.7);
  EXPECT_NEAR(automation::swooshLevel(params, 0.5), 0.7105, 1e-12);
  // Without a level row there is nothing to compute from, and the result is NaN instead of a
  // default.
  EXPECT_TRUE(std::isnan(automation::swooshLevel(Params{}, 0.5)));
}

}  // namespace
