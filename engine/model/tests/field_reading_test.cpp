// How members are found and converted, on both paths, through one table of cases.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/model/json/dom_fields.h"
#include "engine/model/json/json_fields.h"

namespace tessaro::audio_engine::model {
namespace {

// Selects which reader a row exercises, so that one table can cover readers with different return
// types. Each row is parsed once by nlohmann and once by simdjson, run() turns either outcome into
// text, and both are compared with the row's expected result and problem texts.
enum class Operation { readBool, readNumber, readInt, readString, findArray, has };

// The fallback is a double for every operation: run() reads it as true when it is not zero for
// booleans and truncates it for integers. Operations without a fallback ignore it. An empty texts
// list is itself a check that the read stays silent.
struct FieldCase {
  std::string name;
  std::string json;
  Operation operation;
  std::string member;
  double fallback;
  std::string result;
  std::vector<std::string> texts;

  friend void PrintTo(const FieldCase& row, std::ostream* out) { *out << row.name; }
};

// Seventeen significant digits are enough to tell any two doubles apart, so equal text means equal
// value. For example 18446744073709551615 rounds to the nearest double and prints as
// 1.8446744073709552e+19.
std::string numberText(double value) {
  // The longest output, such as -1.7976931348623157e+308, takes 24 characters and the terminator,
  // so nothing is cut off.
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// Works for any class with the same reader names and a static present(), which is what holds
// JsonFields and DomFields to one interface.
template <class Fields>
std::string run(const Fields& fields, const FieldCase& row) {
  switch (row.operation) {
    // Zero and negative zero read as false and other numbers as true, so -0.5 is true. A string
    // gives the fallback and a problem text.
    case Operation::readBool: return fields.readBool(row.member, row.fallback != 0) ? "true" : "false";
    // Missing and null members give the fallback silently, an array or object gives it with a
    // text, and true counts as 1.
    case Operation::readNumber: return numberText(fields.readNumber(row.member, row.fallback));
    // Fractions are cut toward zero, so -7.9 gives -7. Values outside the 32-bit range give
    // -2147483648 on either side, even 1e10; -2147483648.5 truncates to that same number while
    // being in range.
    case Operation::readInt: return std::to_string(fields.readInt(row.member, static_cast<std::int32_t>(row.fallback)));
    // Numbers are accepted as text: 2e2 becomes "200.0" because it is a floating-point value, and
    // -0 becomes "0" while -0.0 keeps its sign. A boolean gives empty text and a problem.
    case Operation::readString: return fields.readString(row.member);
    case Operation::findArray:
      // Each class returns its own kind of handle, so present() reduces it to a yes or no. The
      // last argument supplies the end of the problem text, as in "is not an array".
      return Fields::present(fields.findOfKind(row.member, FieldKind::array, "an array")) ? "found" : "none";
    // A null member counts as there, although the readers treat it like a missing one.
    case Operation::has: return fields.has(row.member) ? "true" : "false";
  }
  // Reached only if the operation holds a value outside the enumerators.
  return {};
}

class FieldReading : public ::testing::TestWithParam<FieldCase> {};

TEST_P(FieldReading, GivesTheSameValueAndTextsOnBothPaths) {
  const FieldCase& row = GetParam();
  const FieldPath root{nullptr, "audio/t42"};

  // Each path collects into its own list, so a text given by just one of them shows up as a
  // mismatch.
  std::vector<std::string> valueTexts;
  const nlohmann::json value = nlohmann::json::parse(row.json);
  const std::string valueResult = run(JsonFields(&value, root, valueTexts), row);

  std::vector<std::string> textTexts;
  // The parsed element points into memory owned by the parser, so the parser has to outlive the
  // read and must not parse again before it.
  simdjson::dom::parser parser;
  const simdjson::dom::element element = parser.parse(row.json).value();
  const std::string textResult = run(DomFields(DomValue{element, true}, root, textTexts), row);

  // Both results are compared with the row and not with each other, so a mistake shared by the two
  // paths still fails.
  EXPECT_EQ(valueResult, row.result) << "value path";
  EXPECT_EQ(textResult, row.result) << "text path";
  EXPECT_EQ(valueTexts, row.texts) << "value path";
  EXPECT_EQ(textTexts, row.texts) << "text path";
}

// Besides conversions, the rows fix how members are found: the last of repeated names wins,
// escapes in names are decoded before comparing, case counts, and a root that is not an object
// acts as if it had no members.
const std::vector<FieldCase> fieldCases = {
    {"StringWhereNumber", R"({"sampleRate": "44100"})", Operation::readNumber, "sampleRate", 0, "0",
     {"audio/t42.sampleRate is not a number"}},
    {"MissingNumber", R"({})", Operation::readNumber, "bpm", 120, "120", {}},
    {"NullNumber", R"({"bpm": null})", Operation::readNumber, "bpm", 120, "120", {}},
    {"TrueAsNumber", R"({"bpm": true})", Operation::readNumber, "bpm", 120, "1", {}},
    {"ArrayAsNumber", R"({"bpm": []})", Operation::readNumber, "bpm", 120, "120", {"audio/t42.bpm is not a number"}},
    {"ObjectAsNumber", R"({"bpm": {}})", Operation::readNumber, "bpm", 120, "120", {"audio/t42.bpm is not a number"}},
    {"UnsignedNumber", R"({"n": 18446744073709551615})", Operation::readNumber, "n", 0, "1.8446744073709552e+19", {}},
    {"LastOfRepeatedMember", R"({"bpm": 100, "bpm": 128})", Operation::readNumber, "bpm", 0, "128", {}},
    {"MemberNamesAreUnescapedAndCaseCounts", R"({"b\u0070m": 1, "BPM": 2})", Operation::readNumber, "bpm", 0, "1", {}},
    {"IntTruncatesDown", R"({"n": 7.9})", Operation::readInt, "n", 0, "7", {}},
    {"IntTruncatesTowardZero", R"({"n": -7.9})", Operation::readInt, "n", 0, "-7", {}},
    {"IntFromTrue", R"({"n": true})", Operation::readInt, "n", 0, "1", {}},
    {"IntOutOfRange", R"({"n": 1e10})", Operation::readInt, "n", 0, "-2147483648", {}},
    {"IntBelowRange", R"({"n": -2147483649})", Operation::readInt, "n", 0, "-2147483648", {}},
    {"IntLowestInRange", R"({"n": -2147483648.5})", Operation::readInt, "n", 0, "-2147483648", {}},
    {"IntFallbackTruncated", R"({})", Operation::readInt, "n", -1, "-1", {}},
    {"IntFromString", R"({"n": "3"})", Operation::readInt, "n", 4, "4", {"audio/t42.n is not a number"}},
    {"NumberAsStringInteger", R"({"s": 42})", Operation::readString, "s", 0, "42", {}},
    {"NumberAsStringNegative", R"({"s": -3})", Operation::readString, "s", 0, "-3", {}},
    {"NumberAsStringFraction", R"({"s": 1.5})", Operation::readString, "s", 0, "1.5", {}},
    {"NumberAsStringExponent", R"({"s": 2e2})", Operation::readString, "s", 0, "200.0", {}},
    {"NumberAsStringSmall", R"({"s": 0.001})", Operation::readString, "s", 0, "0.001", {}},
    {"NumberAsStringNegativeZero", R"({"s": -0.0})", Operation::readString, "s", 0, "-0.0", {}},
    {"NumberAsStringIntegerZero", R"({"s": -0})", Operation::readString, "s", 0, "0", {}},
    {"NumberAsStringUnsigned", R"({"s": 18446744073709551615})", Operation::readString, "s", 0,
     "18446744073709551615", {}},
    {"NumberAsStringShortest", R"({"s": 0.1})", Operation::readString, "s", 0, "0.1", {}},
    {"TrueAsString", R"({"s": true})", Operation::readString, "s", 0, "", {"audio/t42.s is not a string"}},
    {"NullAsString", R"({"s": null})", Operation::readString, "s", 0, "", {}},
    {"ArrayAsString", R"({"s": [1]})", Operation::readString, "s", 0, "", {"audio/t42.s is not a string"}},
    {"EscapedString", R"({"s": "a\"b\u00e9"})", Operation::readString, "s", 0, "a\"b\xc3\xa9", {}},
    {"BoolFromZero", R"({"b": 0})", Operation::readBool, "b", 1, "false", {}},
    {"BoolFromNegativeZero", R"({"b": -0.0})", Operation::readBool, "b", 1, "false", {}},
    {"BoolFromFraction", R"({"b": -0.5})", Operation::readBool, "b", 0, "true", {}},
    {"BoolFromString", R"({"b": "yes"})", Operation::readBool, "b", 1, "true", {"audio/t42.b is not a boolean"}},
    {"BoolFromNull", R"({"b": null})", Operation::readBool, "b", 1, "true", {}},
    {"ArrayAsObjectGivesProblem", R"({"points": {}})", Operation::findArray, "points", 0, "none",
     {"audio/t42.points is not an array"}},
    {"NullArrayIsQuiet", R"({"points": null})", Operation::findArray, "points", 0, "none", {}},
    {"ArrayFound", R"({"points": []})", Operation::findArray, "points", 0, "found", {}},
    {"HasNullMember", R"({"m": null})", Operation::has, "m", 0, "true", {}},
    {"HasNoMember", R"({"n": 1})", Operation::has, "m", 0, "false", {}},
    {"NotAnObjectHasNothing", R"([1, 2])", Operation::readNumber, "m", 5, "5", {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, FieldReading, ::testing::ValuesIn(fieldCases),
                         [](const auto& info) { return info.param.name; });

TEST(FieldPath, JoinsPiecesWithoutSeparators) {
  const FieldPath root{nullptr, "mixData/m1"};
  // The piece brings its own leading dot and index, since joining adds nothing between pieces. The
  // child points to its parent, so root must stay alive while child is used.
  const FieldPath child{&root, ".controlDefaults[2]"};
  std::vector<std::string> texts;
  const nlohmann::json value = nlohmann::json::parse(R"({"value": "x"})");
  // The returned fallback is ignored; the call is made for the problem text, in which the reader
  // adds the dot and the member name after the path.
  JsonFields(&value, child, texts).readNumber("value", 0);
  EXPECT_EQ(texts, std::vector<std::string>{"mixData/m1.controlDefaults[2].value is not a number"});
}

}  // namespace
}  // namespace tessaro::audio_engine::model
