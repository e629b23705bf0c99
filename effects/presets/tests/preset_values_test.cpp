// The value grammar of tsofx documents: value forms, ranges, ids, names, curves, steps, ties, zones.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "effects/presets/preset_error.h"
#include "effects/presets/preset_values.h"
#include "effects/rack/modulation/modulator_params.h"

namespace tso {
namespace {

// The brackets are needed because JUCE's parser takes only an object or an array at the top, so a
// lone number or string is read as the one element of an array.
juce::var json(const std::string& text) { return juce::JSON::parse(juce::String::fromUTF8(("[" + text + "]").c_str()))[0]; }

// The error text of a reader call, or "" when it succeeded; "parse:" marks the modulator family.
std::string failure(const std::function<void()>& call) {
  // The prefix lets a test pin the exception's type as well as its text. An exception of another
  // type passes through and fails the test.
  try {
    call();
  } catch (const detail::PresetError& e) {
    return e.what();
  } catch (const detail::ParseError& e) {
    return std::string("parse:") + e.what();
  }
  return "";
}

// Taking the modulators' own rows makes the tests check the limits in use. The result refers into
// what modulatorParams returns, so that storage must outlive the call.
const ParamSpec& row(ModulatorKind kind, std::string_view id) {
  for (const ParamSpec& spec : modulatorParams(kind))
    if (spec.id == id) return spec;
  throw std::logic_error("no such row");
}

TEST(PresetValues, ValueForms) {
  // The two families differ in one row: the negative fraction "-1/4" is a value for the document
  // family and refused by the modulator family.
  struct Case {
    const char* text;
    double document;       // NaN: the document family refuses it
    double modulator;      // NaN: the modulator family refuses it
  } cases[] = {
      {"\" 1/4 \"", 0.25, 0.25},
      {"\"-1/4\"", -0.25, NAN},
      {"\"3\"", 3, 3},
      {"\"1e3\"", 1000, 1000},
      {"\"+2.5\"", 2.5, 2.5},
      {"\".5\"", 0.5, 0.5},
      {"true", 1, 1},
      {"false", 0, 0},
      {"-2.5", -2.5, -2.5},
      {"\"1/0\"", NAN, NAN},
      {"\"/4\"", NAN, NAN},
      {"\"4/\"", NAN, NAN},
      {"\"1/2/3\"", NAN, NAN},
      {"\"1.2.3/4\"", NAN, NAN},
      {"\"\"", NAN, NAN},
      {"\"-\"", NAN, NAN},
      {"\"e\"", NAN, NAN},
      {"\".\"", NAN, NAN},
      {"\"1-2\"", NAN, NAN},
      {"\"1e\"", NAN, NAN},
      {"\"-INF\"", NAN, NAN},
  };
  for (const Case& c : cases) {
    const juce::var v = json(c.text);
    for (int family = 0; family < 2; ++family) {
      const double expected = family == 0 ? c.document : c.modulator;
      double got = 0;
      const std::string error = failure([&] { got = family == 0 ? readPresetValue(v, "p") : readModulatorValue(v, "p"); });
      // NaN marks a refusal and equals nothing, itself included, so it needs isnan. Accepted
      // values are compared exactly, which works because the numbers in the table have an exact
      // binary form.
      if (std::isnan(expected)) {
        EXPECT_NE(error.find("is not a value (use a number, \"-inf\" or \"a/b\")"), std::string::npos) << c.text << " " << family << " " << error;
      } else {
        EXPECT_EQ(error, "") << c.text;
        EXPECT_EQ(got, expected) << c.text << " " << family;
      }
    }
  }
  EXPECT_EQ(failure([] { readPresetValue(json("\"\""), "p"); }), "p: '' is not a value (use a number, \"-inf\" or \"a/b\")");
  // The message quotes the text after trimming: " x " appears as 'x'.
  EXPECT_EQ(failure([] { readModulatorValue(json("\" x \""), "m.depth"); }),
            "parse:m.depth: 'x' is not a value (use a number, \"-inf\" or \"a/b\")");
  EXPECT_EQ(readPresetValue(json("\" -inf \""), "p"), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(failure([] { readPresetValue(json("null"), "p"); }), "p: expected a number");
  // JSON has no literal for infinity, so the value is built directly.
  EXPECT_EQ(failure([] { readPresetValue(juce::var(INFINITY), "p"); }), "p: expected a finite number");
  // This reader refuses true, which readPresetValue takes as 1.
  EXPECT_EQ(failure([] { readFiniteNumber(json("true"), "p"); }), "p: expected a number");
  // The literal is split after the ellipsis because a hex escape takes in every hex digit that
  // follows, and A61 would not fit into one char.
  EXPECT_EQ(failure([] { readNumberInRange(json("2"), "p", 0, 1); }), "p: 2 is outside 0\xE2\x80\xA6" "1");
}

TEST(PresetValues, ParameterRanges) {
  const ParamSpec db{"level", "Level", "dB", ParamKind::Decibels, -60.0f, 12.0f, 0.0f, 1, {}};
  const ParamSpec linear{"depth", "Depth", "", ParamKind::Linear, 0.0f, 1.0f, 1.0f, 1, {}};
  const double inf = std::numeric_limits<double>::infinity();
  // Minus infinity stands for the lowest level of a decibel parameter, here -60, and is refused
  // for a linear one. A finite -70 is not raised to the minimum but refused.
  EXPECT_EQ(checkParamValue(-inf, db, "p"), -60.0f);
  EXPECT_EQ(failure([&] { checkParamValue(-inf, linear, "p"); }), "p: -inf is outside 0\xE2\x80\xA6" "1");
  EXPECT_EQ(failure([&] { checkParamValue(-70, db, "p"); }), "p: -70 is outside -60\xE2\x80\xA6" "12 dB");
  EXPECT_EQ(failure([&] { checkParamValue(300, row(ModulatorKind::BeatLfo, "smoothMs"), "p"); }),
            "p: 300 is outside 0\xE2\x80\xA6" "200 ms");
  EXPECT_EQ(failure([&] { checkParamValue(2e7, row(ModulatorKind::Drift, "seed"), "p", ValueFamily::Modulator); }),
            "parse:p: 2e+07 is outside 0\xE2\x80\xA6" "1.67772e+07");
  // The limits are floats: 0.05 and 0.95 as written are inside the pulse width's 0.05...0.95.
  EXPECT_EQ(checkParamValue(0.05, row(ModulatorKind::BeatLfo, "pw"), "p"), 0.05f);
  EXPECT_EQ(checkParamValue(0.95, row(ModulatorKind::BeatLfo, "pw"), "p"), 0.95f);
  // NaN is neither below the minimum nor above the maximum, so a check made of just those two
  // comparisons would let it through.
  EXPECT_EQ(failure([&] { checkParamValue(NAN, linear, "p"); }), "p: nan is outside 0\xE2\x80\xA6" "1");
}

TEST(PresetValues, IdsNamesAndKeys) {
  EXPECT_EQ(readId(json("\"" + std::string(64, 'a') + "\""), "p"), std::string(64, 'a'));
  for (const std::string& bad : {std::string(65, 'a'), std::string("a.b"), std::string("")})
    EXPECT_EQ(failure([&] { readId(json("\"" + bad + "\""), "p"); }), "p: '" + bad + "' is not a valid id (1-64 of A-Z a-z 0-9 _ -)");
  EXPECT_EQ(failure([] { readId(json("3"), "p"); }), "p: expected a string");
  constexpr EnumName changes[] = {{"immediate", 0}, {"nextBeat", 1}, {"next16th", 2}};
  constexpr EnumName pads[] = {{"x", 1}, {"y", 2}, {"none", 0}};
  EXPECT_EQ(failure([&] { readEnum(json("\"fast\""), "m.change", changes); }),
            "m.change: unknown value 'fast' (expected immediate, nextBeat, next16th)");
  EXPECT_EQ(readEnum(json("\"none\""), "p", pads), 0);
  // The family decides what comes back: the number stored with the name, 0 for "none", or in the
  // modulator family the position in the list, 2. The entries of `pads` are not in numeric order,
  // so a mix-up of the two shows.
  EXPECT_EQ(readEnum(json("\"none\""), "p", pads, ValueFamily::Modulator), 2);
  // The first unknown key, x, ends the check, so y is not mentioned.
  EXPECT_EQ(failure([] { checkKeys(json("{\"a\": 1, \"x\": 2, \"y\": 3}"), "obj", {"a", "b"}); }),
            "obj.x: unknown field (allowed: a, b)");
  // At the root the path is empty, and no dot precedes the key.
  EXPECT_EQ(failure([] { checkKeys(json("{\"x\": 2}"), "", {"a"}); }), "x: unknown field (allowed: a)");
}

TEST(PresetValues, Curves) {
  // Each text goes through both curve readers, which differ in wording and in the forms they list:
  // the modulator's message has no table. `kind` and `exponent` count only in rows without a
  // mapping error and are fillers elsewhere.
  struct Case {
    const char* text;
    const char* mapping;  // error, or "" with the kind/exponent below
    const char* ramp;
    CurveKind kind;
    float exponent;
  } cases[] = {
      {"\"pow(2)\"", "", "", CurveKind::Pow, 2.0f},
      {"\" pow( 0.5 ) \"", "", "", CurveKind::Pow, 0.5f},
      {"\"sCurve\"", "", "", CurveKind::SCurve, 1.0f},
      {"{\"pow\": 3}", "", "", CurveKind::Pow, 3.0f},
      {"\"pow(0)\"", "c: the pow exponent must be > 0", "parse:c: expected pow(<exponent > 0>)", CurveKind::Pow, 0},
      {"\"pow(-1)\"", "c: expected pow(<exponent>)", "parse:c: expected pow(<exponent > 0>)", CurveKind::Pow, 0},
      {"\"pow(1.2.3)\"", "c: expected pow(<exponent>)", "parse:c: expected pow(<exponent > 0>)", CurveKind::Pow, 0},
      {"{\"pow\": 2, \"x\": 1}", "c.x: unknown field (allowed: pow)",
       "parse:c: expected \"lin\", \"exp\", \"log\", \"sCurve\", \"pow(n)\" or {\"pow\": n}", CurveKind::Pow, 0},
      {"{\"pow\": 0.001}", "c.pow: 0.001 is outside 0.01\xE2\x80\xA6" "100", "parse:c.pow: 0.001 is outside 0.01\xE2\x80\xA6" "100",
       CurveKind::Pow, 0},
      {"\"cubic\"", "c: unknown value 'cubic' (expected lin, exp, log, sCurve)",
       "parse:c: unknown value 'cubic' (expected lin, exp, log, sCurve)", CurveKind::Lin, 0},
      {"{\"table\": [[0, 0], [0, 1]]}", "c.table[1]: x values must increase",
       "parse:c: expected \"lin\", \"exp\", \"log\", \"sCurve\", \"pow(n)\" or {\"pow\": n}", CurveKind::Table, 0},
      {"{\"table\": [[0, 0]]}", "c.table: expected 2\xE2\x80\x93" "16 points [x, y]",
       "parse:c: expected \"lin\", \"exp\", \"log\", \"sCurve\", \"pow(n)\" or {\"pow\": n}", CurveKind::Table, 0},
      {"{\"table\": [[0, 0], [1]]}", "c.table[1]: expected [x, y]",
       "parse:c: expected \"lin\", \"exp\", \"log\", \"sCurve\", \"pow(n)\" or {\"pow\": n}", CurveKind::Table, 0},
      {"{}", "c: expected \"lin\", \"exp\", \"log\", \"sCurve\", {\"pow\": n} or {\"table\": [...]}",
       "parse:c: expected \"lin\", \"exp\", \"log\", \"sCurve\", \"pow(n)\" or {\"pow\": n}", CurveKind::Lin, 0},
  };
  for (const Case& c : cases) {
    Curve mapping, ramp;
    EXPECT_EQ(failure([&] { mapping = readCurve(json(c.text), "c"); }), c.mapping) << c.text;
    EXPECT_EQ(failure([&] { ramp = readModulatorCurve(json(c.text), "c"); }), c.ramp) << c.text;
    if (std::string(c.mapping).empty()) {
      EXPECT_EQ(mapping.kind, c.kind) << c.text;
      EXPECT_EQ(mapping.exponent, c.exponent) << c.text;
    }
  }
  // The x values must rise, but they may start above 0, and y may fall.
  const Curve table = readCurve(json("{\"table\": [[0.2, 1], [0.6, 0.5], [1, 0]]}"), "c");
  ASSERT_EQ(table.points.size(), 3u);
  EXPECT_EQ(table.points[1].y, 0.5f);
}

TEST(PresetValues, StepPatternsAndTies) {
  // Six characters give five steps, since the underscore adds none and sets the tie of the step
  // before it.
  const StepPattern pattern = readStepLevels(json("\"x_x.x.\""), "s");
  EXPECT_EQ(pattern.levels, (std::vector<float>{1, 1, 0, 1, 0}));
  EXPECT_EQ(pattern.ties, (std::vector<bool>{true, false, false, false, false}));
  // Array entries follow the value grammar, so "1/4" is a level.
  EXPECT_EQ(readStepLevels(json("[0.5, \"1/4\", 1]"), "s").levels, (std::vector<float>{0.5f, 0.25f, 1.0f}));
  const char* expectedSteps = "parse:s: expected 1\xE2\x80\x93" "64 steps";
  struct Bad {
    std::string text, error;
  } bad[] = {
      {"\"_x\"", "parse:s: '_' (tie) must follow a step"},
      {"\" \"", expectedSteps},
      {"\"" + std::string(65, 'x') + "\"", expectedSteps},
      {"\"xq\"", "parse:s: unexpected 'q' (use x = on, . = off, _ = tie)"},
      {"[0.5, 2]", "parse:s[1]: 2 is outside 0\xE2\x80\xA6" "1"},
      {"[]", expectedSteps},
      {"7", "parse:s: expected an array of levels 0\xE2\x80\x93" "1 or a string such as \"x_x.x.\""},
  };
  for (const Bad& b : bad) EXPECT_EQ(failure([&] { readStepLevels(json(b.text), "s"); }), b.error) << b.text;
  EXPECT_EQ(readStepLevels(json("\"" + std::string(64, 'x') + "\""), "s").levels.size(), 64u);

  // A number is a bitmask with bit 0 for the first step: 31 is binary 11111 and ties all five
  // steps, while 32 sets bit 5, past the last step, 4. An array holds indices instead, so [1, 3]
  // ties the second and fourth steps.
  struct TieCase {
    std::string text;
    std::size_t steps;
    std::string error;
    std::vector<bool> ties;
  } ties[] = {
      {"31", 5, "", {true, true, true, true, true}},
      {"[1, 3]", 5, "", {false, true, false, true, false}},
      {"32", 5, "parse:t: tie bit beyond the last step", {}},
      {"[5]", 5, "parse:t[0]: 5 is not a step index 0\xE2\x80\xA6" "4", {}},
      {"[1.5]", 5, "parse:t[0]: 1.5 is not a step index 0\xE2\x80\xA6" "4", {}},
      {"-1", 5, "parse:t: expected a bitmask (integer) or an array of step indices", {}},
      {"2.5", 5, "parse:t: expected a bitmask (integer) or an array of step indices", {}},
      {"9007199254740992", 64, "parse:t: expected a bitmask (integer) or an array of step indices", {}},
      {"\"3\"", 5, "parse:t: expected a bitmask (integer) or an array of step indices", {}},
  };
  for (const TieCase& c : ties) {
    // The vector's size tells readTies how many steps there are, so it must be set before the
    // call. Its content is not compared after an error.
    std::vector<bool> bits(c.steps, false);
    EXPECT_EQ(failure([&] { readTies(json(c.text), "t", bits); }), c.error) << c.text;
    if (c.error.empty()) {
      EXPECT_EQ(bits, c.ties) << c.text;
    }
  }
  std::vector<bool> wide(64, false);
  // 9007199254740991 is 2^53 - 1, which sets bits 0 to 52. The table above refuses 2^53, beyond
  // which a double no longer holds every integer, so a mask cannot tie steps from index 53 on.
  EXPECT_EQ(failure([&] { readTies(json("9007199254740991"), "t", wide); }), "");
  EXPECT_TRUE(wide[52]);
  EXPECT_FALSE(wide[53]);
}

TEST(PresetValues, ZonesAndTexts) {
  // A zone may run backwards; equal ends are what is refused.
  EXPECT_EQ(readZone(json("[0.8, 0.2]"), "z"), (std::pair<float, float>{0.8f, 0.2f}));
  EXPECT_EQ(failure([] { readZone(json("[0.2, 0.2]"), "z"); }), "z: start and end must differ");
  EXPECT_EQ(failure([] { readZone(json("[0, 1, 2]"), "z"); }), "z: expected [start, end]");
  EXPECT_EQ(failure([] { readZone(json("[0, 1.5]"), "z"); }), "z[1]: 1.5 is outside 0\xE2\x80\xA6" "1");
  EXPECT_EQ(failure([] { readZone(json("{}"), "z"); }), "z: expected an array");
  // A string keeps its quotes as source text and loses them as a label; a number has no source
  // text.
  EXPECT_EQ(sourceText(json("\"1/4\"")), "\"1/4\"");
  EXPECT_EQ(sourceText(json("0.5")), "");
  EXPECT_EQ(valueLabel(json("0.5")), "0.5");
  EXPECT_EQ(valueLabel(json("\"low\"")), "low");
  EXPECT_EQ(valueLabel(json("true")), "1");
  EXPECT_EQ(formatNumber(0.015625), "0.015625");
  // Six significant digits are printed, so 16777215 is rounded, and 0.05f, which is not quite
  // 0.05, still shows as 0.05 in the error texts.
  EXPECT_EQ(formatNumber(16777215), "1.67772e+07");
  EXPECT_EQ(formatNumber(double(0.05f)), "0.05");
  EXPECT_EQ(formatNumber(-std::numeric_limits<double>::infinity()), "-inf");
}

}  // namespace
}  // namespace tso
