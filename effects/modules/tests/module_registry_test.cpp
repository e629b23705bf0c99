/*
 * Holds the built modules to a table of expected facts and checks the registry that makes them.
 * The parameterised tests run once for each row of kModules: they make a module by its id, compare
 * its answers with the row, then walk its parameter table and push values past the limits. The
 * plain tests cover what spans modules: listing order, registration order, totals, id lookup and
 * the variant a set of choices selects. kModules also serves as the expected id list, so its rows
 * must stay in byte order of id.
 */
#include <cmath>
#include <limits>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "effects/modules/module_registry.h"
#include "effects/modules/param_signal_input.h"

namespace tso {
namespace {

// One expected row. The rows field counts the whole parameter table and modulatableRows the part
// of it flagged modulatable, so the second can't exceed the first.
struct ModuleFacts {
  const char* id;
  const char* displayName;
  int rows;
  int category;
  int modulatableRows;
  int latencyAtDefaults;  // before prepare
};

// GoogleTest finds this by argument-dependent lookup and prints the id when a case fails; without
// it the struct would be shown as raw bytes.
void PrintTo(const ModuleFacts& facts, std::ostream* out) { *out << facts.id; }

// The built modules' identifiers, names, table sizes and fixed answers.
const ModuleFacts kModules[] = {
    {"tso.brake", "TSO Brake", 13, 2, 3, 0},
    {"tso.chorus", "TSO Chorus", 13, 6, 5, 0},
    {"tso.comb", "TSO Comb", 4, 0, 2, 0},
    {"tso.compressor", "TSO Compressor", 12, 1, 6, 0},
    {"tso.contour", "TSO Contour", 18, 1, 8, 0},
    {"tso.convolver", "TSO Convolver", 12, 3, 5, 0},
    {"tso.crush", "TSO Crush", 7, 5, 5, 0},
    {"tso.drive", "TSO Drive", 10, 5, 2, 3},
    {"tso.echo", "TSO Echo", 24, 2, 8, 0},
    {"tso.filter", "TSO Filter", 19, 0, 5, 0},
    {"tso.flanger", "TSO Flanger", 15, 6, 7, 0},
    {"tso.freqshift", "TSO Frequency Shifter", 4, 4, 2, 0},
    {"tso.gate", "TSO Gate", 7, 1, 0, 0},
    {"tso.isolator", "TSO Band Isolator", 14, 0, 7, 0},
    {"tso.limiter", "TSO Limiter", 9, 1, 2, 48},
    {"tso.phaser", "TSO Phaser", 12, 6, 6, 0},
    {"tso.pitch", "TSO Pitch", 8, 4, 2, 0},
    {"tso.punch", "TSO Punch", 4, 1, 2, 0},
    {"tso.reverb", "TSO Reverb", 15, 3, 5, 0},
    {"tso.reverse", "TSO Reverse", 14, 2, 3, 0},
    {"tso.stereo", "TSO Stereo", 7, 3, 3, 0},
    {"tso.toneeq", "TSO Tone EQ", 59, 0, 26, 0},
    {"tso.trim", "TSO Trim", 2, 7, 2, 0},
};

class RegisteredModule : public ::testing::TestWithParam<ModuleFacts> {};

TEST_P(RegisteredModule, AnswersItsFixedFacts) {
  const ModuleFacts& facts = GetParam();
  const std::unique_ptr<Module> module = createModule(facts.id);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module->id(), facts.id);
  EXPECT_EQ(module->displayName(), facts.displayName);
  EXPECT_EQ(int(module->params().size()), facts.rows);
  EXPECT_EQ(module->category(), facts.category);
  EXPECT_EQ(module->latencySamples(), facts.latencyAtDefaults);
  // Only the Convolver takes an asset.
  EXPECT_EQ(module->setAsset(AssetData{"ir", 48000.0, {{1.0f}}, 0.0}), std::string(facts.id) == "tso.convolver");
  // The flag adds 1 for a modulatable row and 0 otherwise, so the sum is the number of such rows.
  int modulatable = 0;
  for (const ParamSpec& row : module->params()) modulatable += row.modulatable;
  EXPECT_EQ(modulatable, facts.modulatableRows);
}

TEST_P(RegisteredModule, TableRowsAreConsistentAndLoadedAsDefaults) {
  const std::unique_ptr<Module> module = createModule(GetParam().id);
  const std::span<const ParamSpec> rows = module->params();
  std::set<std::string_view> ids;
  for (int i = 0; i < int(rows.size()); ++i) {
    const ParamSpec& row = rows[std::size_t(i)];
    SCOPED_TRACE(std::string(row.id));
    // insert() reports false in second when the id is already in the set, so a repeated id fails
    // at its second row.
    EXPECT_TRUE(ids.insert(row.id).second) << "duplicate id";
    EXPECT_LE(row.minValue, row.defaultValue);
    EXPECT_LE(row.defaultValue, row.maxValue);
    EXPECT_EQ(module->paramValue(i), row.defaultValue);
    // Looking a row's id up must lead back to the same index; the variant test below relies on
    // this to address parameters by name.
    EXPECT_EQ(module->paramIndex(row.id), i);
    // A choice row numbers its options in whole steps, both ends included: a range of 0 to 3 needs
    // 3 - 0 + 1 = 4 choices. Other kinds must carry none.
    if (row.kind == ParamKind::Choice)
      EXPECT_EQ(int(row.choices.size()), int(row.maxValue - row.minValue) + 1);
    else
      EXPECT_TRUE(row.choices.empty());
  }
  // Reading one past the end or at -1 answers 0 instead of failing.
  EXPECT_EQ(module->paramValue(int(rows.size())), 0.0f);
  EXPECT_EQ(module->paramValue(-1), 0.0f);
}

TEST_P(RegisteredModule, SetParamValueClampsIgnoresBadIndicesAndRefusesNan) {
  const std::unique_ptr<Module> module = createModule(GetParam().id);
  const std::span<const ParamSpec> rows = module->params();
  for (int i = 0; i < int(rows.size()); ++i) {
    const ParamSpec& row = rows[std::size_t(i)];
    module->setParamValue(i, row.maxValue + 1000.0f);
    EXPECT_EQ(module->paramValue(i), row.maxValue);
    // Infinity is clamped like any other value. This also leaves the parameter at its minimum,
    // which the NaN step below relies on.
    module->setParamValue(i, -std::numeric_limits<float>::infinity());
    EXPECT_EQ(module->paramValue(i), row.minValue);
    // NaN compares false with both limits, so a plain clamp would let it through. It must be
    // dropped and the earlier value, here the minimum, kept.
    module->setParamValue(i, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(module->paramValue(i), row.minValue) << row.id << " took a NaN";
  }
  // Writes just outside the table at either end must be ignored, and the index past the end must
  // still read 0 afterwards.
  module->setParamValue(-1, 5.0f);
  module->setParamValue(int(rows.size()), 5.0f);
  EXPECT_EQ(module->paramValue(int(rows.size())), 0.0f);
}

// Test names may not contain a dot, so substr(4) drops the "tso." prefix: "tso.drive" becomes
// "drive". An id with another prefix length would need a different cut.
INSTANTIATE_TEST_SUITE_P(BuiltModules, RegisteredModule, ::testing::ValuesIn(kModules),
                         [](const auto& info) { return std::string(info.param.id).substr(4); });

TEST(ModuleRegistry, ListsTheIdsInByteOrderAndMakesOnlyKnownOnes) {
  // The list must equal the table in order as well as content, so a new module's row belongs at
  // its sorted place, as "tso.reverb" stands before "tso.reverse".
  const std::vector<std::string> ids = registeredModuleIds();
  std::vector<std::string> expected;
  for (const ModuleFacts& facts : kModules) expected.push_back(facts.id);
  EXPECT_EQ(ids, expected);
  // An id must match exactly, case included; an unknown or empty one gives null, not an exception.
  EXPECT_EQ(createModule("tso.unknown"), nullptr);
  EXPECT_EQ(createModule(""), nullptr);
  EXPECT_EQ(createModule("TSO.TRIM"), nullptr);
}

TEST(ModuleRegistry, RegistrationsFollowTheClassNamesAndMakeNewInstances) {
  const std::vector<detail::Registration>& entries = detail::registry();
  std::vector<std::string> order;
  for (const detail::Registration& entry : entries) order.push_back(entry.id);
  // This differs from the sorted id list in one place: "tso.isolator" comes first here but falls
  // between gate and limiter there. Registration order therefore can't stand in for id order.
  const std::vector<std::string> byClassName = {
      "tso.isolator", "tso.brake",   "tso.chorus",   "tso.comb",    "tso.compressor", "tso.contour",
      "tso.convolver", "tso.crush",  "tso.drive",    "tso.echo",    "tso.filter",     "tso.flanger",
      "tso.freqshift", "tso.gate",   "tso.limiter",  "tso.phaser",  "tso.pitch",      "tso.punch",
      "tso.reverb",   "tso.reverse", "tso.stereo",   "tso.toneeq",  "tso.trim"};
  EXPECT_EQ(order, byClassName);
  // Both instances are alive at the comparison. If the first were destroyed before the second was
  // made, the allocator could reuse its address.
  const auto a = createModule("tso.trim");
  const auto b = createModule("tso.trim");
  EXPECT_NE(a.get(), b.get());
}

TEST(ModuleRegistry, TwentyThreeModulesWithThreeHundredAndTwoParameterRows) {
  const std::vector<std::string> ids = registeredModuleIds();
  EXPECT_EQ(ids.size(), 23u);
  int rows = 0;
  int modulatable = 0;
  for (const std::string& id : ids)
    for (const ParamSpec& row : createModule(id)->params()) {
      ++rows;
      modulatable += row.modulatable;
    }
  // Both totals are the sums of the matching kModules columns, so a change to a module's table has
  // to be made in its row and here.
  EXPECT_EQ(rows, 302);
  EXPECT_EQ(modulatable, 116);
}

TEST(ModuleRegistry, TrimHoldsItsDefaultsAndZeroElsewhere) {
  const auto trim = createModule("tso.trim");
  EXPECT_EQ(trim->paramValue(0), 0.0f);
  EXPECT_EQ(trim->paramValue(1), 1.0f);
  // Trim has two rows, so the indices from 2 up to kMaxParams lie past its table and read 0.
  for (int i = 2; i < Module::kMaxParams; ++i) EXPECT_EQ(trim->paramValue(i), 0.0f);
  // Support for parameter signals is found by casting to the interface. Trim, with two modulatable
  // rows, offers it; Gate, with none, does not.
  EXPECT_NE(dynamic_cast<ParamSignalInput*>(trim.get()), nullptr);
  EXPECT_EQ(dynamic_cast<ParamSignalInput*>(createModule("tso.gate").get()), nullptr);
}

TEST(ModuleRegistry, ParamIndexMatchesIdsNotLabels) {
  const auto isolator = createModule("tso.isolator");
  EXPECT_EQ(isolator->paramIndex("Low"), -1);
  EXPECT_EQ(isolator->paramIndex("low_cut"), 0);
  EXPECT_EQ(isolator->paramIndex("mode"), 13);
  EXPECT_EQ(isolator->paramIndex(""), -1);
}

// The settings are applied in order to a fresh module, and parameters not named keep their
// defaults.
struct VariantCase {
  const char* module;
  std::vector<std::pair<const char*, float>> settings;
  int variant;
};

TEST(ModuleRegistry, VariantClassFollowsTheChoiceRules) {
  // Neighbouring cases pin the edges of each rule. With filter mode 5, stages 6 gives variant 0
  // and 7 gives 1, while character 1 changes the variant in mode 1 but not in mode 5. Echo needs
  // voicing 3, as 2.4 still gives 0.
  const VariantCase cases[] = {
      {"tso.drive", {}, 1},
      {"tso.limiter", {}, 1},
      {"tso.limiter", {{"true_peak", 0.0f}}, 0},
      {"tso.limiter", {{"true_peak", 0.0f}, {"soft_clip", 1.0f}}, 1},
      {"tso.filter", {}, 0},
      {"tso.filter", {{"mode", 1.0f}, {"character", 1.0f}}, 2},
      {"tso.filter", {{"mode", 5.0f}, {"character", 1.0f}}, 0},
      {"tso.filter", {{"mode", 5.0f}, {"stages", 7.0f}}, 1},
      {"tso.filter", {{"mode", 5.0f}, {"stages", 6.0f}}, 0},
      {"tso.trim", {}, 0},
      {"tso.echo", {}, 0},
      {"tso.echo", {{"voicing", 3.0f}}, 1},
      {"tso.echo", {{"voicing", 2.4f}}, 0},
      {"tso.reverb", {}, 1},
      {"tso.toneeq", {}, 1},
      {"tso.flanger", {}, 1},
      {"tso.phaser", {}, 1},
      {"tso.chorus", {}, 0},
      {"tso.pitch", {}, 0},
      {"tso.convolver", {}, 2},
      {"tso.convolver", {{"source", 3.0f}}, 1},
      {"tso.convolver", {{"source", 4.0f}}, 1},
      {"tso.convolver", {{"source", 5.0f}}, 2},
      {"tso.pitch", {{"character", 1.0f}}, 1},
      {"tso.chorus", {{"mode", 1.0f}}, 0},
      {"tso.chorus", {{"mode", 2.0f}}, 1},
  };
  for (const VariantCase& c : cases) {
    const auto module = createModule(c.module);
    // Ids must be spelt as in the module's table: an unknown one becomes index -1, which
    // setParamValue ignores, and the case would then check the defaults.
    for (const auto& [id, value] : c.settings) module->setParamValue(module->paramIndex(id), value);
    EXPECT_EQ(module->variantClass(), c.variant) << c.module;
  }
}

}  // namespace
}  // namespace tso
