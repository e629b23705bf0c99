/*
 * Checks the jsmath functions against a table of results from a JavaScript engine, then checks the
 * special cases of pow by hand. Each table line is parsed into a name, its inputs and the expected
 * double, sent to the function of that name, and compared by bit pattern. Numbers are stored as
 * hexadecimal bits, so no decimal rounding can blur a difference in the last place.
 */
#include "engine/core/math/js_math.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testing/paths/test_folders.h"

namespace jsmath = tessaro::audio_engine::core::jsmath;

namespace {

// Comparing bits also separates 0.0 from -0.0, which == treats as equal.
std::uint64_t bitsOf(double x) { return std::bit_cast<std::uint64_t>(x); }
double fromBits(std::uint64_t bits) { return std::bit_cast<double>(bits); }

struct OracleLine {
  std::string name;
  std::vector<double> inputs;
  double expected = 0.0;
};

std::filesystem::path oracleFile() { return test_folders::source() / "engine/core/tests/jsmath_oracle.txt"; }

// The last number on a line is the result and those before it are the inputs: "pow A B R" gives
// the inputs A and B and expects R. Every data line needs at least one number after its name,
// since back() and pop_back() require a filled vector. An unreadable file gives an empty list,
// which the caller has to reject.
std::vector<OracleLine> readOracle() {
  std::ifstream file(oracleFile());
  std::vector<OracleLine> lines;
  std::string text;
  while (std::getline(file, text)) {
    if (text.empty() || text[0] == '#') continue;
    std::istringstream fields(text);
    OracleLine line;
    fields >> line.name;
    std::vector<double> values;
    std::string hex;
    while (fields >> hex) values.push_back(fromBits(std::stoull(hex, nullptr, 16)));
    line.expected = values.back();
    values.pop_back();
    line.inputs = std::move(values);
    lines.push_back(std::move(line));
  }
  return lines;
}

// A name that is not handled here, or a missing input, throws std::out_of_range through at()
// instead of passing silently.
double evaluate(const OracleLine& line) {
  using Unary = double (*)(double);
  static const std::map<std::string, Unary> unary = {
      {"sin", jsmath::sin},   {"cos", jsmath::cos},     {"tan", jsmath::tan}, {"asin", jsmath::asin},
      {"acos", jsmath::acos}, {"atan", jsmath::atan},   {"exp", jsmath::exp}, {"expm1", jsmath::expm1},
      {"log", jsmath::log},   {"log10", jsmath::log10},
  };
  if (line.name == "atan2") return jsmath::atan2(line.inputs.at(0), line.inputs.at(1));
  if (line.name == "pow") return jsmath::pow(line.inputs.at(0), line.inputs.at(1));
  return unary.at(line.name)(line.inputs.at(0));
}

// The table holds the JavaScript engine's results. NaN results are compared as NaN: the engine does
// not keep NaN payloads stable, and JavaScript cannot tell them apart.
TEST(JsMathOracle, EveryWrapperMatchesTheJavaScriptEngineBitForBit) {
  const std::vector<OracleLine> lines = readOracle();
  ASSERT_GT(lines.size(), 8000u) << "cannot read " << oracleFile();
  std::map<std::string, int> checked;
  int mismatches = 0;
  for (const OracleLine& line : lines) {
    const double actual = evaluate(line);
    ++checked[line.name];
    const bool same = std::isnan(line.expected) ? std::isnan(actual) : bitsOf(actual) == bitsOf(line.expected);
    // All mismatches are counted, but only the first 40 are printed.
    if (!same && ++mismatches <= 40) {
      ADD_FAILURE() << line.name << "(" << std::hexfloat << line.inputs[0]
                    << (line.inputs.size() > 1 ? ", " : "") << (line.inputs.size() > 1 ? line.inputs[1] : 0.0)
                    << ") = " << actual << ", the JavaScript engine gives " << line.expected;
    }
  }
  EXPECT_EQ(mismatches, 0);
  // Ten one-argument functions plus atan2 and pow; a function whose lines vanish from the table
  // fails here.
  EXPECT_EQ(checked.size(), 12u);
}

TEST(JsMathPow, JavaScriptSpecialCasesComeBeforeFdlibm) {
  const double nan = std::nan("");
  EXPECT_TRUE(std::isnan(jsmath::pow(1, nan)));
  EXPECT_TRUE(std::isnan(jsmath::pow(nan, 2)));
  EXPECT_TRUE(std::isnan(jsmath::pow(-1, INFINITY)));
  EXPECT_TRUE(std::isnan(jsmath::pow(1, INFINITY)));  // C and fdlibm give 1 here
  EXPECT_TRUE(std::isnan(jsmath::pow(1, -INFINITY)));
  // The result must be the plain quiet NaN, whatever payload went in.
  EXPECT_EQ(bitsOf(jsmath::pow(nan, 3)), 0x7FF8000000000000u);
  EXPECT_EQ(jsmath::pow(nan, 0), 1.0);
  // A square root shortcut would go wrong here: sqrt(-INFINITY) is NaN and sqrt(-0.0) is -0.0,
  // while pow must give INFINITY and 0.0.
  EXPECT_EQ(jsmath::pow(-INFINITY, 0.5), INFINITY);
  EXPECT_EQ(jsmath::pow(INFINITY, 0.5), INFINITY);
  EXPECT_EQ(bitsOf(jsmath::pow(-0.0, 0.5)), bitsOf(0.0));
  EXPECT_TRUE(std::isnan(jsmath::pow(-4, 0.5)));
  EXPECT_EQ(jsmath::pow(3, 2), 9.0);
  EXPECT_EQ(jsmath::pow(0.1, 2), 0.1 * 0.1);
  EXPECT_EQ(jsmath::pow(2, 0.5), std::sqrt(2.0));
  EXPECT_EQ(jsmath::pow(2, 10), 1024.0);
  EXPECT_EQ(jsmath::pow(1.5, -INFINITY), 0.0);
}

}  // namespace
