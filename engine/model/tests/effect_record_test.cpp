// Effect records with their entries, control defaults and key lists, every case on both paths.
#include <gtest/gtest.h>

#include "engine/model/effects/effect_record.h"
#include "engine/model/json/list_element_failure.h"
#include "engine/model/tests/both_paths.h"

namespace tessaro::audio_engine::model {
namespace {

using testing::CaseName;
using testing::checkBothPaths;
using testing::ReaderCase;

// Pairs a table with one reader case, so each row fixes both the JSON to read and the table it is
// read as. EffectReading hands the row to checkBothPaths, which gets a lambda calling
// readEffectRecord. The table matters to the outcome: it chooses defaults such as isTrackEffect
// and forms the first part of every problem text. Expected problem texts stand in the row itself,
// while record values are checked by its lambda, or not at all where that is nullptr.
struct EffectCase {
  std::string name;
  Table table;
  ReaderCase<EffectRecord> row;

  // GoogleTest finds this by argument-dependent lookup and prints the row's name for the
  // parameter; without it, it would fall back to dumping the object's bytes.
  friend void PrintTo(const EffectCase& row, std::ostream* out) { *out << row.name; }
};

class EffectReading : public ::testing::TestWithParam<EffectCase> {};

TEST_P(EffectReading, ReadsAlikeOnBothPaths) {
  const Table table = GetParam().table;
  // The generic parameter lets one lambda compile for each source type. The key "e1" reappears in
  // the expected problem texts, as in "trackEffects/e1.effects is not an array", so changing it
  // here breaks those rows.
  checkBothPaths(GetParam().row, [table](const auto& source) { return readEffectRecord(table, "e1", source); });
}

// The wording is that of the nlohmann exception for calling value() on something that is not an
// object, so both paths must give exactly this text.
const std::string numberFailure = "[json.exception.type_error.306] cannot use value() with number";

const std::vector<EffectCase> effectCases = {
    {"EmptyAutomatic", Table::autoEffects, {"", "{}", {}, [](const EffectRecord& r) {
       EXPECT_EQ(r.key, "e1");
       EXPECT_EQ(r.transitionType, "HeaderEQ");
       // This default follows the table: the next row reads the same empty object from
       // trackEffects and expects true.
       EXPECT_FALSE(r.isTrackEffect);
       EXPECT_EQ(r.bpmLineLen, 0.5);
       EXPECT_EQ(r.bpmLineNoSyncSplit, 2);
       EXPECT_EQ(r.tempoMultiplier, 1.0);
       EXPECT_EQ(r.mixTrackAnchor, 0);
       EXPECT_EQ(r.effectOffset, 0);
       EXPECT_EQ(r.diagnostics.marks, (std::array<std::uint32_t, 3>{0, 0, 0}));
       EXPECT_EQ(r.diagnostics.failure, "");
     }}},
    {"EmptyTrack", Table::trackEffects, {"", "{}", {}, [](const EffectRecord& r) { EXPECT_TRUE(r.isTrackEffect); }}},
    {"TransitionTypeNull", Table::trackEffects, {"", R"({"transitionType": null})", {},
     [](const EffectRecord& r) { EXPECT_EQ(r.transitionType, ""); }}},
    {"TransitionTypeNumber", Table::trackEffects, {"", R"({"transitionType": 3})", {},
     [](const EffectRecord& r) { EXPECT_EQ(r.transitionType, "3"); }}},
    {"TransitionTypeTrue", Table::trackEffects, {"", R"({"transitionType": true})",
     {"trackEffects/e1.transitionType is not a string"}, [](const EffectRecord& r) { EXPECT_EQ(r.transitionType, ""); }}},
    {"IsTrackEffectString", Table::trackEffects, {"", R"({"isTrackEffect": "yes"})",
     {"trackEffects/e1.isTrackEffect is not a boolean"}, [](const EffectRecord& r) { EXPECT_TRUE(r.isTrackEffect); }}},
    {"IsTrackEffectZero", Table::trackEffects, {"", R"({"isTrackEffect": 0})", {},
     [](const EffectRecord& r) { EXPECT_FALSE(r.isTrackEffect); }}},
    {"AutomaticPathRoot", Table::autoEffects, {"", R"({"bpmLineLen": "x"})", {"autoEffects/e1.bpmLineLen is not a number"},
     nullptr}},
    {"EntryNotAnObjectStopsTheList", Table::trackEffects,
     {"", R"({"effects": [{"effectName": "a"}, 7, {"effectName": "b"}], "duration": 4})", {},
      [](const EffectRecord& r) {
        // The number 7 ends the list: entry "a" before it is kept and "b" after it is never added.
        // The failure goes into diagnostics rather than the problem texts, and the rest of the
        // record is still read, so duration is 4.
        ASSERT_EQ(r.effects.size(), 1u);
        EXPECT_EQ(r.effects[0].effectName, "a");
        EXPECT_EQ(r.diagnostics.failure, numberFailure);
        EXPECT_EQ(r.duration, 4);
      }}},
    {"NullEntry", Table::trackEffects, {"", R"({"effects": [null]})", {}, [](const EffectRecord& r) {
       // A null element counts as a failure here, although a null member such as transitionType is
       // accepted without any text.
       EXPECT_TRUE(r.effects.empty());
       EXPECT_EQ(r.diagnostics.failure, "[json.exception.type_error.306] cannot use value() with null");
     }}},
    {"EffectsObject", Table::trackEffects, {"", R"({"effects": {}})", {"trackEffects/e1.effects is not an array"},
     nullptr}},
    {"ParamsSortedLastWins", Table::trackEffects,
     {"", R"({"effects": [{"effectName": 5, "effectParams": {"b": 1, "a": "x", "c": null, "a": true}}]})", {},
      [](const EffectRecord& r) {
        ASSERT_EQ(r.effects.size(), 1u);
        const EffectEntry& entry = r.effects[0];
        EXPECT_EQ(entry.effectName, "5");
        EXPECT_TRUE(entry.hasEffectParams);
        ASSERT_EQ(entry.effectParams.size(), 3u);
        // The member "a" comes twice, first as "x" and then as true; the later value replaces the
        // earlier one, kind included, and leaves one entry.
        EXPECT_EQ(entry.effectParams[0], (EffectParam{"a", ParamValue{ParamKind::boolean, 0, true, ""}}));
        EXPECT_EQ(entry.effectParams[1], (EffectParam{"b", ParamValue{ParamKind::number, 1, false, ""}}));
        // A null parameter keeps its place in the list with a default value instead of being
        // dropped.
        EXPECT_EQ(entry.effectParams[2], (EffectParam{"c", ParamValue{}}));
      }}},
    {"ParamsByteOrder", Table::trackEffects,
     {"", R"({"effects": [{"effectParams": {"\u00e9": 1, "ab": [1], "a": {}, "B": "t"}}]})", {},
      [](const EffectRecord& r) {
        const auto& params = r.effects.at(0).effectParams;
        ASSERT_EQ(params.size(), 4u);
        // Names are ordered by their UTF-8 bytes, not alphabetically by a locale: "B" is 0x42, "a"
        // is 0x61 and the accented letter starts with 0xC3. A prefix comes before the longer name,
        // so "a" precedes "ab".
        EXPECT_EQ(params[0].name, "B");
        EXPECT_EQ(params[1].name, "a");
        EXPECT_EQ(params[1].value.kind, ParamKind::none);
        EXPECT_EQ(params[2].name, "ab");
        EXPECT_EQ(params[3].name, "\xc3\xa9");
      }}},
    {"ParamsDescendingWithRepeats", Table::trackEffects,
     {"", R"({"effects": [{"effectParams": {"c": 1, "b": 2, "ab": 3, "a": 4, "c": 5, "a": 6, "b": 7, "a": 8}}]})", {},
      [](const EffectRecord& r) {
        // The names arrive mostly in falling order with repeats spread between them, so sorting
        // must not lose track of which value came last: "a" takes 4, 6 and then 8, "b" ends at 7
        // and "c" at 5.
        const std::vector<EffectParam> expected = {{"a", ParamValue{ParamKind::number, 8, false, ""}},
                                                   {"ab", ParamValue{ParamKind::number, 3, false, ""}},
                                                   {"b", ParamValue{ParamKind::number, 7, false, ""}},
                                                   {"c", ParamValue{ParamKind::number, 5, false, ""}}};
        EXPECT_EQ(r.effects.at(0).effectParams, expected);
      }}},
    {"ParamsNotAnObject", Table::trackEffects, {"", R"({"effects": [{"effectParams": []}, {"effectParams": {}}]})", {},
     [](const EffectRecord& r) {
       ASSERT_EQ(r.effects.size(), 2u);
       // An array in place of the parameters is treated as if there were none, with no problem
       // text, while an empty object still sets the flag. The flag therefore tells absent
       // parameters from empty ones.
       EXPECT_FALSE(r.effects[0].hasEffectParams);
       EXPECT_TRUE(r.effects[1].hasEffectParams);
       EXPECT_TRUE(r.effects[1].effectParams.empty());
     }}},
    {"ControlDefaultsNumbered", Table::trackEffects,
     {"", R"({"controlDefaults": [{"controlName": "volume", "value": -3}, "x", {"value": "loud"}]})",
      {"trackEffects/e1.controlDefaults[2].value is not a number"}, [](const EffectRecord& r) {
        // Unlike in effects, an element that is not an object does not stop this list: "x" becomes
        // a default entry. Positions are thus kept, and the bad value of the third element is
        // reported under index 2.
        EXPECT_EQ(r.controlDefaults,
                  (std::vector<ControlDefault>{{"volume", -3}, {"", 0}, {"", 0}}));
        EXPECT_EQ(r.diagnostics.marks[0], 1u);
      }}},
    {"ControlDefaultsObject", Table::trackEffects, {"", R"({"controlDefaults": {"controlName": "volume"}})",
     {"trackEffects/e1.controlDefaults is not an array"}, [](const EffectRecord& r) {
       EXPECT_TRUE(r.controlDefaults.empty());
     }}},
    {"KeyListElementsAsText", Table::trackEffects,
     {"", R"({"primaryAutomation": ["a1", 5, null, true, 1.5, {"b": 1, "a": [2, "x"]}]})", {},
      [](const EffectRecord& r) {
        // Strings are taken as they are and other elements become compact JSON text. Object
        // members come out sorted, "a" before "b" although the input has them the other way round,
        // because nlohmann's default object type keeps its keys in order.
        EXPECT_EQ(r.primaryAutomation,
                  (std::vector<std::string>{"a1", "5", "null", "true", "1.5", R"({"a":[2,"x"],"b":1})"}));
      }}},
    {"KeyListNotAnArrayAndMarks", Table::trackEffects,
     {"", R"({"primaryAutomation": "a1", "secondaryAutomation": 3})",
      {"trackEffects/e1.primaryAutomation is not an array", "trackEffects/e1.secondaryAutomation is not an array"},
      [](const EffectRecord& r) {
        EXPECT_TRUE(r.primaryAutomation.empty());
        // The marks match a running count of problem texts: still 0 after controlDefaults, 1 after
        // the first key list and 2 after the second.
        EXPECT_EQ(r.diagnostics.marks, (std::array<std::uint32_t, 3>{0, 1, 2}));
      }}},
    {"EntryNameProblemPath", Table::trackEffects, {"", R"({"effects": [{"effectName": []}]})",
     {"trackEffects/e1.effects.effectName is not a string"}, nullptr}},
};

// GoogleTest appends these names to the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, EffectReading, ::testing::ValuesIn(effectCases),
                         [](const auto& info) { return info.param.name; });

TEST(ListElementFailure, NamesTheKind) {
  // The kind called missing also stands for a JSON null, hence "null" in the text.
  EXPECT_EQ(listElementFailure(FieldKind::missing), "[json.exception.type_error.306] cannot use value() with null");
  EXPECT_EQ(listElementFailure(FieldKind::boolean), "[json.exception.type_error.306] cannot use value() with boolean");
  EXPECT_EQ(listElementFailure(FieldKind::string), "[json.exception.type_error.306] cannot use value() with string");
  EXPECT_EQ(listElementFailure(FieldKind::array), "[json.exception.type_error.306] cannot use value() with array");
}

}  // namespace
}  // namespace tessaro::audio_engine::model
