/*
 * Checks how a list of named effect parameters becomes a set of numeric settings. A field table
 * supplies the row names and their defaults, and decides which rows are cut to whole numbers;
 * makeParams fills one entry for each row from the list and drops names the table lacks. The
 * helpers build one parameter of each kind for the cases. The last two tests cover a yes or no
 * answer taken straight from the parameter list and a beat count taken from finished params.
 */
#include "engine/automation/kinds/effect_params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace detail = tessaro::audio_engine::automation::detail;
namespace model = tessaro::audio_engine::model;

namespace {

model::EffectParam number(std::string name, double value) {
  return {std::move(name), {model::ParamKind::number, value, false, {}}};
}
// The number stays 0, so the 1 expected for true can only come from the flag.
model::EffectParam boolean(std::string name, bool value) {
  return {std::move(name), {model::ParamKind::boolean, 0, value, {}}};
}
// The number stays 0 here too, so a default in the result shows that neither the text nor the
// unused number was taken.
model::EffectParam text(std::string name, std::string value) {
  return {std::move(name), {model::ParamKind::text, 0, false, std::move(value)}};
}

TEST(EffectParams, DefaultsOfTheFieldTables) {
  struct Case {
    detail::FieldTable table;
    std::string row;
    double expected;
  };
  const std::vector<Case> cases{
      {detail::kVolumeFadeFields, "level", -20},        {detail::kVolumeSwapFields, "level", -50},
      {detail::kEqLowMidFadeFields, "level", 0.04},     {detail::kEqLowMidFadeFields, "primaryLevel", 0.04},
      {detail::kEqHighFadeFields, "level", 0.5},        {detail::kEqHighFadeFields, "primaryLevel", 0.04},
      {detail::kEqHighSwapFields, "effectCenter", 0.5}, {detail::kBassSwapFadeFields, "beats", 4},
      {detail::kSidechainSwapFields, "level", -30},     {detail::kFilterFields, "range", 1},
      {detail::kEchoFields, "time", 4},                 {detail::kReverbFields, "size", 0.5},
      {detail::kSpinFields, "beats", 4},                {detail::kCueStartFields, "beats", 2},
      {detail::kStemsFields, "customSwapPoint", -1},    {detail::kStemsFields, "secondaryEnabled", 1},
      {detail::kKeySwapFields, "repeat", 0},            {detail::kNoiseFields, "level", 0.7},
      {detail::kScratchInFields, "beats", 2},           {detail::kEchoOutFields, "time", 3},
  };
  for (const Case& c : cases) {
    const detail::Params params = detail::makeParams({}, c.table);
    // get returns an optional, so a row missing from the params fails the comparison instead of
    // reading as 0.
    EXPECT_EQ(params.get(c.row), c.expected) << c.row;
    EXPECT_EQ(params.size(), c.table.size());
  }
  // The table decides what comes through: with no rows, even a valid number is dropped.
  const std::vector<model::EffectParam> parameters{number("level", 3)};
  EXPECT_TRUE(detail::makeParams(parameters, detail::kNoFields).empty());
}

// Whole rows follow JavaScript's 32-bit conversion: the fraction is dropped, the rest wraps modulo
// 2^32 into the signed range, and NaN and infinity become 0. So 3000000000 becomes 3000000000 -
// 4294967296 = -1294967296. The rule belongs to a table's row, not to the name: beats of 2.5 stays
// 2.5 with kScratchInFields and becomes 2 with kSpinFields.
TEST(EffectParams, WholeRowsTruncateAsJavaScriptDoes) {
  struct Case {
    detail::FieldTable table;
    std::string row;
    model::EffectParam parameter;
    double expected;
  };
  // A boolean counts as 1 or 0, but text is not parsed: "8" leaves beats at its default of 4. A
  // level of false must give 0 and not the default -20, so a given zero is kept apart from an
  // unusable value.
  const std::vector<Case> cases{
      {detail::kScratchInFields, "beats", number("beats", 2.5), 2.5},
      {detail::kSpinFields, "beats", number("beats", 2.5), 2},
      {detail::kEchoOutFields, "time", number("time", 3.7), 3.7},
      {detail::kReverbFields, "time", number("time", 3.7), 3},
      {detail::kSpinFields, "beats", number("beats", 2.7), 2},
      {detail::kSpinFields, "beats", number("beats", -0.5), 0},
      {detail::kSpinFields, "beats", number("beats", 4294967296.0), 0},
      {detail::kSpinFields, "beats", number("beats", 3000000000.0), 3000000000.0 - 4294967296.0},
      {detail::kSpinFields, "beats", number("beats", 4294967295.0), -1},
      {detail::kSpinFields, "beats", number("beats", NAN), 0},
      {detail::kSpinFields, "beats", number("beats", INFINITY), 0},
      {detail::kSpinFields, "beats", boolean("beats", true), 1},
      {detail::kSpinFields, "beats", text("beats", "8"), 4},
      {detail::kVolumeFadeFields, "level", boolean("level", false), 0},
  };
  for (const Case& c : cases) {
    const detail::Params params = detail::makeParams({&c.parameter, 1}, c.table);
    EXPECT_EQ(params.get(c.row), c.expected) << c.row << " " << c.parameter.value.number;
  }
}

TEST(EffectParams, FirstParameterOfANameCounts) {
  // The text comes first and hides the usable -6 behind it: the search stops at the first match by
  // name, whatever its kind, and the row falls back to -20.
  const std::vector<model::EffectParam> parameters{text("level", "-6"), number("level", -6), number("other", 1)};
  EXPECT_EQ(detail::makeParams(parameters, detail::kVolumeFadeFields).get("level"), -20);
  EXPECT_EQ(detail::findEffectParam(parameters, "other")->number, 1);
  EXPECT_EQ(detail::findEffectParam(parameters, "Other"), nullptr);
  EXPECT_FALSE(detail::makeParams(parameters, detail::kVolumeFadeFields).get("other").has_value());
}

TEST(EffectParams, ProfessionalScratch) {
  struct Case {
    std::vector<model::EffectParam> parameters;
    bool expected;
  };
  // Either parameter is enough: the exact, case-sensitive profile text, or a duration that is a
  // number above 0. A parameter of the wrong kind counts as absent but does not block the other
  // one, as the boolean profile beside a duration of 2 shows.
  const std::vector<Case> cases{
      {{text("scratchProfile", "professional")}, true},
      {{text("scratchProfile", "Professional")}, false},
      {{number("scratchDurationBeats", 0.5)}, true},
      {{number("scratchDurationBeats", 0)}, false},
      {{text("scratchDurationBeats", "4")}, false},
      {{boolean("scratchProfile", true), number("scratchDurationBeats", 2)}, true},
      {{}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(detail::isProfessionalScratch(c.parameters), c.expected);
}

TEST(EffectParams, BeatsOfType) {
  struct Case {
    std::optional<double> type;
    std::optional<double> beats;
    double expected;
  };
  // Only type 6 takes the beats given. A missing type acts like 0 and gives 4, 2.9 also gives 4,
  // and 7 and -3 give 8.
  for (const Case& c : {Case{6, 3, 3}, Case{7, 3, 8}, Case{-3, 3, 8}, Case{2.9, 3, 4}, Case{0, 3, 4},
                        Case{std::nullopt, 3, 4}, Case{1, std::nullopt, 8}}) {
    detail::Params params;
    if (c.type) params.set("type", *c.type);
    if (c.beats) params.set("beats", *c.beats);
    EXPECT_EQ(detail::beatsOfType(params), c.expected);
  }
  // Type 6 without beats has no fallback: the result is NaN, which compares unequal even to itself
  // and so needs isnan.
  detail::Params noBeats;
  noBeats.set("type", 6);
  EXPECT_TRUE(std::isnan(detail::beatsOfType(noBeats)));
}

}  // namespace
