/*
 * Checks JavaScript-style rounding, min, max and integer conversions, and the engine's own
 * range-aware casts from double. The first group is compared with a table of JavaScript engine
 * results and again at hand-picked edges; the casts are checked with hand-picked values only. The
 * table mixes two notations for results, so the expected value stays text until the function's
 * name decides how to read it. Floating-point results are compared by bits wherever the sign of
 * zero matters.
 */
#include "engine/core/math/js_number_conversions.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/math/checked_conversions.h"
#include "testing/paths/test_folders.h"

namespace jsmath = tessaro::audio_engine::jsmath;
namespace core = tessaro::audio_engine::core;

namespace {

std::uint64_t bitsOf(double x) { return std::bit_cast<std::uint64_t>(x); }
double fromBits(const std::string& hex) { return std::bit_cast<double>(std::stoull(hex, nullptr, 16)); }

// The inputs are doubles stored as hexadecimal bits. The expected value is a decimal integer for
// toInt32 and toUint32 and hexadecimal bits for the other functions, hence a string.
struct OracleLine {
  std::string name;
  std::vector<double> inputs;
  std::string expected;
};

std::filesystem::path oracleFile() { return test_folders::source() / "engine/core/tests/js_number_oracle.txt"; }

// The last word of a line is the result, so each data line must have at least one word after the
// name; back() and pop_back() need it. A file that cannot be opened gives an empty list.
std::vector<OracleLine> readOracle() {
  std::ifstream file(oracleFile());
  std::vector<OracleLine> lines;
  std::string text;
  while (std::getline(file, text)) {
    if (text.empty() || text[0] == '#') continue;
    std::istringstream fields(text);
    OracleLine line;
    fields >> line.name;
    std::vector<std::string> words;
    std::string word;
    while (fields >> word) words.push_back(word);
    line.expected = words.back();
    words.pop_back();
    for (const std::string& input : words) line.inputs.push_back(fromBits(input));
    lines.push_back(std::move(line));
  }
  return lines;
}

// A double result as the table writes it; NaN compares as NaN, since JavaScript cannot tell NaN
// payloads apart.
bool sameDouble(double actual, const std::string& expectedBits) {
  const double expected = fromBits(expectedBits);
  return std::isnan(expected) ? std::isnan(actual) : bitsOf(actual) == bitsOf(expected);
}

// Fills actualText whether or not the result matches, so the caller can print it. An unknown
// function name or a missing first input throws std::out_of_range.
bool matches(const OracleLine& line, std::string& actualText) {
  const double x = line.inputs.at(0);
  if (line.name == "toInt32" || line.name == "toUint32") {
    // 64 bits hold both -1 from toInt32 and 4294967295 from toUint32, so both can be printed and
    // compared as decimal text.
    const std::int64_t actual = line.name == "toInt32" ? jsmath::toInt32(x) : jsmath::toUint32(x);
    actualText = std::to_string(actual);
    return actualText == line.expected;
  }
  // Widening the float from fround to double is exact, so its result can be compared by bits like
  // the others.
  static const std::map<std::string, std::function<double(const std::vector<double>&)>> functions = {
      {"round", [](const std::vector<double>& in) { return jsmath::round(in[0]); }},
      {"fround", [](const std::vector<double>& in) { return static_cast<double>(jsmath::fround(in[0])); }},
      {"max", [](const std::vector<double>& in) { return jsmath::max(in[0], in.at(1)); }},
      {"min", [](const std::vector<double>& in) { return jsmath::min(in[0], in.at(1)); }},
  };
  const double actual = functions.at(line.name)(line.inputs);
  std::ostringstream text;
  text << std::hexfloat << actual;
  // Only for the failure message; the comparison below works on the double itself.
  actualText = text.str();
  return sameDouble(actual, line.expected);
}

TEST(JsNumberOracle, EveryFunctionMatchesTheJavaScriptEngine) {
  const std::vector<OracleLine> lines = readOracle();
  ASSERT_GT(lines.size(), 3000u) << "cannot read " << oracleFile();
  std::map<std::string, int> checked;
  int mismatches = 0;
  for (const OracleLine& line : lines) {
    std::string actual;
    ++checked[line.name];
    // matches() must run before the message is built, because it supplies the actual value. Every
    // mismatch is counted, but only the first 40 are printed.
    if (!matches(line, actual) && ++mismatches <= 40) {
      ADD_FAILURE() << line.name << "(" << std::hexfloat << line.inputs[0]
                    << (line.inputs.size() > 1 ? ", " : "") << (line.inputs.size() > 1 ? line.inputs[1] : 0.0)
                    << ") = " << actual << ", the JavaScript engine gives " << line.expected;
    }
  }
  EXPECT_EQ(mismatches, 0);
  // toInt32, toUint32, round, fround, max and min must each occur in the table.
  EXPECT_EQ(checked.size(), 6u);
}

TEST(JsNumberConversions, RoundAndFroundAtTheirEdges) {
  const double nan = std::nan("");
  // Halves go towards positive infinity, so -2.5 gives -2, and small negative inputs keep their
  // sign as -0.0. For 0.49999999999999994, adding 0.5 in double arithmetic gives exactly 1.0, so a
  // simple floor(x + 0.5) would return 1 instead of 0.
  const std::pair<double, double> rounds[] = {
      {2.5, 3.0}, {-2.5, -2.0}, {-0.5, -0.0}, {-0.3, -0.0}, {0.49999999999999994, 0.0}, {-INFINITY, -INFINITY},
  };
  for (const auto& [input, expected] : rounds) EXPECT_EQ(bitsOf(jsmath::round(input)), bitsOf(expected)) << input;
  EXPECT_TRUE(std::isnan(jsmath::round(nan)));

  // The first value rounds down to the largest float. The second lies exactly halfway between that
  // float and 2^128, and the tie goes to infinity.
  const std::pair<double, float> frounds[] = {
      {3.4028235e38, 3.4028234663852886e38f}, {3.4028235677973366e38, INFINITY}, {-1e39, -INFINITY}, {0.1, 0.1f},
  };
  for (const auto& [input, expected] : frounds) EXPECT_EQ(jsmath::fround(input), expected) << input;
  EXPECT_TRUE(std::isnan(jsmath::fround(nan)));
}

TEST(JsNumberConversions, MaxAndMinOrderSignedZerosAndSpreadNaN) {
  // Both argument orders are tested because 0.0 == -0.0: an implementation that merely compares
  // would return whichever zero its branch happens to pick.
  EXPECT_EQ(bitsOf(jsmath::max(0.0, -0.0)), bitsOf(0.0));
  EXPECT_EQ(bitsOf(jsmath::max(-0.0, 0.0)), bitsOf(0.0));
  EXPECT_EQ(bitsOf(jsmath::min(0.0, -0.0)), bitsOf(-0.0));
  EXPECT_EQ(bitsOf(jsmath::min(-0.0, 0.0)), bitsOf(-0.0));
  // NaN must win on either side, even against an infinity. std::fmax and std::fmin would return
  // the other number.
  for (const double other : {1.0, HUGE_VAL, -HUGE_VAL}) {
    EXPECT_TRUE(std::isnan(jsmath::max(std::nan(""), other)));
    EXPECT_TRUE(std::isnan(jsmath::max(other, std::nan(""))));
    EXPECT_TRUE(std::isnan(jsmath::min(std::nan(""), other)));
    EXPECT_TRUE(std::isnan(jsmath::min(other, std::nan(""))));
  }
}

TEST(JsNumberConversions, ToInt32AndToUint32Wrap) {
  struct Case {
    double input;
    std::int32_t toInt32;
    std::int64_t toUint32;
  };
  // The fraction is cut off first, then the value wraps modulo 2^32. So -3.9 becomes -3, which as
  // unsigned is 4294967296 - 3 = 4294967293. 2147483648 is one above INT32_MAX and turns into
  // INT32_MIN as a signed result. NaN and the infinities give 0.
  const Case cases[] = {
      {-1.0, -1, 4294967295},
      {4294967296.5, 0, 0},
      {-4294967297.0, -1, 4294967295},
      {std::nan(""), 0, 0},
      {INFINITY, 0, 0},
      {-INFINITY, 0, 0},
      {-0.5, 0, 0},
      {3.9, 3, 3},
      {-3.9, -3, 4294967293},
      {2147483648.0, -2147483648, 2147483648},
      {-2147483649.0, 2147483647, 2147483647},
      {1e20, 1661992960, 1661992960},
      {-1e20, -1661992960, 2632974336},
      {5e-324, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(jsmath::toInt32(c.input), c.toInt32) << c.input;
    EXPECT_EQ(jsmath::toUint32(c.input), c.toUint32) << c.input;
  }
}

// int32FromDouble answers INT32_MIN for NaN and everything out of range, saturatingCast clamps to
// the nearer limit and turns NaN into 0, and checkedCast returns no value.
TEST(CheckedConversions, EachConversionAnswersOutOfRangeValuesItsOwnWay) {
  const double nan = std::nan("");
  struct Case {
    double input;
    std::int32_t processor;
    std::int32_t saturated;
    std::optional<std::int32_t> checked;
  };
  constexpr std::int32_t lowest = INT32_MIN;
  constexpr std::int32_t highest = INT32_MAX;
  // The range applies to the truncated value: 2147483647.9 becomes 2147483647 and still fits,
  // while 2147483648.0 does not. At the lower end -2147483648.9 fits and -2147483649.0 is out.
  const Case cases[] = {
      {nan, lowest, 0, std::nullopt},
      {INFINITY, lowest, highest, std::nullopt},
      {-INFINITY, lowest, lowest, std::nullopt},
      {2147483647.9, highest, highest, highest},
      {2147483648.0, lowest, highest, std::nullopt},
      {-2147483648.9, lowest, lowest, lowest},
      {-2147483649.0, lowest, lowest, std::nullopt},
      {-7.9, -7, -7, -7},
      {1e15, lowest, highest, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(core::int32FromDouble(c.input), c.processor) << c.input;
    EXPECT_EQ(core::saturatingCast<std::int32_t>(c.input), c.saturated) << c.input;
    EXPECT_EQ(core::checkedCast<std::int32_t>(c.input), c.checked) << c.input;
  }
}

TEST(CheckedConversions, WideAndUnsignedTargetsUseTheirOwnRanges) {
  EXPECT_EQ(core::saturatingCast<std::int64_t>(1e19), INT64_MAX);
  EXPECT_EQ(core::saturatingCast<std::int64_t>(-1e19), INT64_MIN);
  EXPECT_EQ(core::saturatingCast<std::int64_t>(-9223372036854775808.0), INT64_MIN);
  // This is 2^63, one above INT64_MAX. INT64_MAX itself has no exact double and rounds up to 2^63,
  // so a test for "not greater than the limit" would let this value through. The next line uses
  // the largest double below it, 1024 less.
  EXPECT_EQ(core::checkedCast<std::int64_t>(9223372036854775808.0), std::nullopt);
  EXPECT_EQ(core::checkedCast<std::int64_t>(9223372036854774784.0), 9223372036854774784);
  EXPECT_EQ(core::saturatingCast<std::uint32_t>(-3.0), 0u);
  EXPECT_EQ(core::saturatingCast<std::uint32_t>(-0.5), 0u);
  EXPECT_EQ(core::saturatingCast<std::uint32_t>(4294967296.0), UINT32_MAX);
  // Truncation gives 0, which fits an unsigned type; -1.0 is the first whole number that does not.
  EXPECT_EQ(core::checkedCast<std::uint32_t>(-0.9), 0u);
  EXPECT_EQ(core::checkedCast<std::uint32_t>(-1.0), std::nullopt);
  // The largest double below 2^64, followed by 2^64 itself, which has to be refused.
  EXPECT_EQ(core::checkedCast<std::uint64_t>(18446744073709549568.0), 18446744073709549568u);
  EXPECT_EQ(core::checkedCast<std::uint64_t>(18446744073709551616.0), std::nullopt);
  EXPECT_EQ(core::checkedCast<std::size_t>(3.5), 3u);
}

}  // namespace
