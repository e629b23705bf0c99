// The control registry's rows and the definition parser, with its error texts.
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "engine/model/controls/control_registry.h"

namespace tessaro::audio_engine::model {
namespace {

// One row of the registry. The first five fields are the raw cells, and the rest are what the
// parser must derive from the definition: "DB:range>-50..6,defval>0.0" gives type DB, ends -50 and
// 6, no step and default 0. The rows below are filled by position, so a new or moved field must be
// matched in all of them.
struct ExpectedControl {
  const char* name;
  std::int32_t colorIx;
  const char* definition;
  std::int32_t synthControlNr;
  // Need not equal the name: the filter-level row has "cfx" here. From the sixth row on it is
  // empty.
  const char* controlName;
  // The definition's text before its first colon, or the whole definition when it has no colon, as
  // in "Bool".
  const char* type;
  // Empty when the definition gives no range, which differs from a range that begins at 0.
  std::optional<double> rangeMin;
  std::optional<double> rangeMax;
  // Set only by a piece written with an arrow, so the "step:1.0" of eq_compression_blur leaves it
  // empty.
  std::optional<double> step;
  // Not optional: a definition without a default gives 0, which cannot be told from a written 0.
  // The default is not forced into the range either: virtual-stems-vocals has the range 0 to 1 and
  // the default -1.
  double defval;
};

// Every row as the registry must hold it, in order.
const std::vector<ExpectedControl> expectedControls = {
    {"volume", 0, "DB:range>-50..6,defval>0.0", 7, "volume", "DB", -50.0, 6.0, std::nullopt, 0.0},
    {"eq-low", 1, "Float:range>0.00316..1.96,defval>1.0", 106, "eq-low", "Float", 0.00316, 1.96, std::nullopt, 1.0},
    {"eq-mid", 2, "Float:range>0.00316..1.96,defval>1.0", 107, "eq-mid", "Float", 0.00316, 1.96, std::nullopt, 1.0},
    {"eq-high", 8, "Float:range>0.00316..1.96,defval>1.0", 108, "eq-high", "Float", 0.00316, 1.96, std::nullopt, 1.0},
    {"filter-level", 4, "Float:range>-1.0..1.0", 113, "cfx", "Float", -1.0, 1.0, std::nullopt, 0.0},
    {"flanger-time", 8, "Float:range>0.0..20.0", 20, "", "Float", 0.0, 20.0, std::nullopt, 0.0},
    {"flanger-frequency", 9, "Frequency:range>0.02..2.0,defval>0.16", 21, "", "Frequency", 0.02, 2.0, std::nullopt, 0.16},
    {"delay-time", -1, "Float:range>0.0..500.0", 22, "", "Float", 0.0, 500.0, std::nullopt, 0.0},
    {"delay-level", -1, "Percentage:range>0.04..2.0", 23, "", "Percentage", 0.04, 2.0, std::nullopt, 0.0},
    {"reverb-time", -1, "Float:range>0.0..600.0", 90, "", "Float", 0.0, 600.0, std::nullopt, 0.0},
    {"reverb-level", -1, "Percentage:range>0.0..0.999,defval>0.7", 91, "", "Percentage", 0.0, 0.999, std::nullopt, 0.7},
    {"reverb-dry-wet", -1, "Float:range>0.0..1.0,defval>0.0", 92, "", "Float", 0.0, 1.0, std::nullopt, 0.0},
    {"program", -1, "Float:range>0.0..1.0,defval>0.0", 128, "", "Float", 0.0, 1.0, std::nullopt, 0.0},
    {"pitch", -1, "Float:range>0.0..1.0,defval>0.0", 129, "", "Float", 0.0, 1.0, std::nullopt, 0.0},
    {"pressure", -1, "Float:range>0.0..1.0,defval>0.0", 130, "", "Float", 0.0, 1.0, std::nullopt, 0.0},
    {"pitchRange", -1, "Float:range>0.0..1.0,defval>2.0", 131, "", "Float", 0.0, 1.0, std::nullopt, 2.0},
    {"tuning", -1, "Float:range>0.0..1.0,defval>0.0", 132, "", "Float", 0.0, 1.0, std::nullopt, 0.0},
    {"tuningBank", -1, "Float:range>0.0..1.0,defval>0.0", 134, "", "Float", 0.0, 1.0, std::nullopt, 0.0},
    {"modulationDepth", -1, "Float:range>0.0..1.0,defval>0.0", 135, "", "Float", 0.0, 1.0, std::nullopt, 0.0},
    {"note", -1, "Float:range>0.0..1.0,defval>0.0", 136, "", "Float", 0.0, 1.0, std::nullopt, 0.0},
    {"velocity", -1, "Float:range>0.0..1.0,defval>1.0", 137, "", "Float", 0.0, 1.0, std::nullopt, 1.0},
    {"releaseVelocity", -1, "Float:range>0.0..1.0,defval>1.0", 138, "", "Float", 0.0, 1.0, std::nullopt, 1.0},
    {"aftertouch", -1, "Float:range>0.0..1.0,defval>0.0", 139, "", "Float", 0.0, 1.0, std::nullopt, 0.0},
    {"play-speed", -1, "Float:range>-2..2.0,defval>1.0", 140, "", "Float", -2.0, 2.0, std::nullopt, 1.0},
    {"time-ratio", -1, "Percentage:defval>1.0", 141, "", "Percentage", std::nullopt, std::nullopt, std::nullopt, 1.0},
    {"stream-time", -1, "Time:defval>0.0", 142, "", "Time", std::nullopt, std::nullopt, std::nullopt, 0.0},
    {"mix-time", -1, "Time:defval>-1.0", 143, "", "Time", std::nullopt, std::nullopt, std::nullopt, -1.0},
    {"beat-time", -1, "BarCountFloat:defval>0.0", 144, "", "BarCountFloat", std::nullopt, std::nullopt, std::nullopt, 0.0},
    {"time-in-samples", -1, "Float:defval>0.0", 145, "", "Float", std::nullopt, std::nullopt, std::nullopt, 0.0},
    {"bpm", -1, "Float:defval>0.0", 146, "", "Float", std::nullopt, std::nullopt, std::nullopt, 0.0},
    {"meta-ix", -1, "Int:defval>0", 147, "", "Int", std::nullopt, std::nullopt, std::nullopt, 0.0},
    {"pitch-correction", 10, "Pitch:range>-4.0..4.0,step>0.25", 133, "", "Pitch", -4.0, 4.0, 0.25, 0.0},
    {"pan", 1, "Float:range>0.0..1.0,defval>0.5", 10, "", "Float", 0.0, 1.0, std::nullopt, 0.5},
    {"eq_low_frequency", 11, "Frequency:defval>250.0", 109, "", "Frequency", std::nullopt, std::nullopt, std::nullopt, 250.0},
    {"eq_low_width", -1, "Percentage:defval>0.5", 110, "", "Percentage", std::nullopt, std::nullopt, std::nullopt, 0.5},
    {"eq_high_frequency", 12, "Frequency:defval>2500.0", 111, "", "Frequency", std::nullopt, std::nullopt, std::nullopt, 2500.0},
    {"eq_high_width", -1, "Percentage:defval>0.25", 112, "", "Percentage", std::nullopt, std::nullopt, std::nullopt, 0.25},
    {"eq_band_frequency", -1, "Frequency:defval>9800.0", 102, "", "Frequency", std::nullopt, std::nullopt, std::nullopt, 9800.0},
    {"eq_band_width", -1, "Percentage:defval>0.95", 103, "", "Percentage", std::nullopt, std::nullopt, std::nullopt, 0.95},
    {"eq_band_level", -1, "Float:range>-1.0..1.0,defval>0.0", 104, "", "Float", -1.0, 1.0, std::nullopt, 0.0},
    {"eq_band_smooth", -1, "Float:range>0.0..1.0,defval>0.96", 105, "", "Float", 0.0, 1.0, std::nullopt, 0.96},
    {"eq_pass_resonance_low", 4, "Float:range>0.0..5.0,defval>0.25", 114, "", "Float", 0.0, 5.0, std::nullopt, 0.25},
    {"eq_pass_resonance_high", 5, "Float:range>0.0..5.0,defval>2.0", 115, "", "Float", 0.0, 5.0, std::nullopt, 2.0},
    {"eq_compression_on", -1, "Bool", 160, "", "Bool", std::nullopt, std::nullopt, std::nullopt, 0.0},
    {"eq_compression", -1, "Float:range>0.01..2.0,defval>0.2", 161, "", "Float", 0.01, 2.0, std::nullopt, 0.2},
    {"eq_compression_mult", -1, "Float:range>-12.0..12.0,defval>1.0", 162, "", "Float", -12.0, 12.0, std::nullopt, 1.0},
    {"eq_compression_gain", -1, "Float:range>0.2..16.0,defval>2.5", 163, "", "Float", 0.2, 16.0, std::nullopt, 2.5},
    {"eq_compression_blur", -1, "Float:range>1.0..16.0,defval>1.0,step:1.0", 164, "", "Float", 1.0, 16.0, std::nullopt, 1.0},
    {"eq_loudness", -1, "Float:range>-1.0..1.0,defval>0.0", 165, "", "Float", -1.0, 1.0, std::nullopt, 0.0},
    {"eq_merge", -1, "Float:range>0.0..1.0,defval>0.0", 166, "", "Float", 0.0, 1.0, std::nullopt, 0.0},
    {"eq_sidechain_compress", 13, "DB:range>-60.0..0.0,defval>0.0", 167, "", "DB", -60.0, 0.0, std::nullopt, 0.0},
    {"eq_sidechain_attack", -1, "Float:range>0.1..100.0,defval>0.1", 168, "", "Float", 0.1, 100.0, std::nullopt, 0.1},
    {"eq_sidechain_release", -1, "Float:range>10.0..3000.0,defval>700.0", 169, "", "Float", 10.0, 3000.0, std::nullopt, 700.0},
    {"eq_spectrum_test_on", -1, "Bool", 170, "", "Bool", std::nullopt, std::nullopt, std::nullopt, 0.0},
    {"eq_spectrum_test", -1, "Float:range>-1..2,defval>0.3", 171, "", "Float", -1.0, 2.0, std::nullopt, 0.3},
    {"juce_enabled", -1, "Bool", 210, "", "Bool", std::nullopt, std::nullopt, std::nullopt, 0.0},
    {"juce_effect0", -1, "Float:range>0..1", 211, "", "Float", 0.0, 1.0, std::nullopt, 0.0},
    {"juce_effect1", -1, "Float:range>0..1", 212, "", "Float", 0.0, 1.0, std::nullopt, 0.0},
    {"juce_dry_wet", 9, "Float:range>0..1,defval>0.0", 213, "", "Float", 0.0, 1.0, std::nullopt, 0.0},
    {"juce_effect_type", -1, "Int:range>0..1", 214, "", "Int", 0.0, 1.0, std::nullopt, 0.0},
    {"transition_effect_delay_time", 0, "Float:range>0..8.0,defval>0", 215, "", "Float", 0.0, 8.0, std::nullopt, 0.0},
    {"transition_effect_delay_dry_wet", 0, "Float:range>0..1.0,defval>0", 216, "", "Float", 0.0, 1.0, std::nullopt, 0.0},
    {"track_compressor_amount", -1, "Percentage:range>0.0..1.0,precision>0", 300, "", "Percentage", 0.0, 1.0, std::nullopt, 0.0},
    {"production_effects_limiter_enabled", -1, "Float:defval>-1", 310, "", "Float", std::nullopt, std::nullopt, std::nullopt, -1.0},
    {"production_effects_limiter_gain", -1, "DB:range>-12..12,defval>0", 311, "", "DB", -12.0, 12.0, std::nullopt, 0.0},
    {"production_effects_limiter_ceiling", -1, "DB:range>-12..0,defval>0", 312, "", "DB", -12.0, 0.0, std::nullopt, 0.0},
    {"production_effects_limiter_attack", -1, "Float:range>0..100.0,defval>0", 313, "", "Float", 0.0, 100.0, std::nullopt, 0.0},
    {"production_effects_limiter_release", -1, "Float:range>0..500.0,defval>250.0", 314, "", "Float", 0.0, 500.0, std::nullopt, 250.0},
    {"production_effects_limiter_knee", -1, "Float:range>0.001..6.0,defval>0.0", 315, "", "Float", 0.001, 6.0, std::nullopt, 0.0},
    {"production_effects_limiter_lookahead", -1, "Float:range>0..16.0,defval>8.0", 316, "", "Float", 0.0, 16.0, std::nullopt, 8.0},
    {"production_effects_limiter_soft_clip", -1, "Float:range>0..1.0,defval>0.05", 317, "", "Float", 0.0, 1.0, std::nullopt, 0.05},
    {"production_effects_limiter_stereo_link", -1, "Float:range>0.0..1.0,defval>0.25", 318, "", "Float", 0.0, 1.0, std::nullopt, 0.25},
    {"production_effects_limiter_envelope_mode", -1, "Bool", 319, "", "Bool", std::nullopt, std::nullopt, std::nullopt, 0.0},
    {"crusher", -1, "Float:range>0.0..1.0,defval>0", 180, "", "Float", 0.0, 1.0, std::nullopt, 0.0},
    {"slicer-on", -1, "Bool", 1181, "", "Bool", std::nullopt, std::nullopt, std::nullopt, 0.0},
    {"slicer-part", -1, "Float:range>0.0..1.0,defval>1.0", 1182, "", "Float", 0.0, 1.0, std::nullopt, 1.0},
    {"slicer-count", -1, "Float:range>1.0..16.0,defval>4.0,step>1", 1183, "", "Float", 1.0, 16.0, 1.0, 4.0},
    {"slicer-part-1", -1, "Float:range>1.0..16.0,defval>1.0,step>1", 1184, "", "Float", 1.0, 16.0, 1.0, 1.0},
    {"slicer-part-2", -1, "Float:range>1.0..16.0,defval>2.0,step>1", 1185, "", "Float", 1.0, 16.0, 1.0, 2.0},
    {"slicer-part-3", -1, "Float:range>1.0..16.0,defval>3.0,step>1", 1186, "", "Float", 1.0, 16.0, 1.0, 3.0},
    {"slicer-part-4", -1, "Float:range>1.0..16.0,defval>4.0,step>1", 1187, "", "Float", 1.0, 16.0, 1.0, 4.0},
    {"white-noise", -1, "Float", 201, "", "Float", std::nullopt, std::nullopt, std::nullopt, 0.0},
    {"white-noise-stereo", -1, "Float", 202, "", "Float", std::nullopt, std::nullopt, std::nullopt, 0.0},
    {"release", -1, "Float:defval>12.0,range>0.0..150.0", 72, "", "Float", 0.0, 150.0, std::nullopt, 12.0},
    {"attack", -1, "Float:defval>12.0,range>0.0..150.0", 73, "", "Float", 0.0, 150.0, std::nullopt, 12.0},
    {"bpm", 1, "BPM:range>40.0..24.0,defval>120.0", -1, "", "BPM", 40.0, 24.0, std::nullopt, 120.0},
    {"virtual-reverb-time", 6, "BeatTime:defval>5", 1000, "", "BeatTime", std::nullopt, std::nullopt, std::nullopt, 5.0},
    {"virtual-reverb-dry-wet", 7, "Percentage:range>0.0..1.0,defval>0.0,precision>0", 1001, "", "Percentage", 0.0, 1.0, std::nullopt, 0.0},
    {"virtual-flanger-frequency", 8, "Divider:range>2..12,defval>9,step>1", 1002, "", "Divider", 2.0, 12.0, 1.0, 9.0},
    {"virtual-flanger-time", 9, "Percentage:range>0.0..1.0,defval>0.0,precision>0", 1003, "", "Percentage", 0.0, 1.0, std::nullopt, 0.0},
    {"virtual-noise", 10, "Float:range>0.0..1.0,defval>0.0", 1004, "", "Float", 0.0, 1.0, std::nullopt, 0.0},
    {"virtual-noise-frequency", 11, "Frequency:defval>140.0,range>140..9000", 1005, "", "Frequency", 140.0, 9000.0, std::nullopt, 140.0},
    {"virtual-pitch", 10, "Pitch:range>-12.0..12.0,step>1,defval>0", 1007, "", "Pitch", -12.0, 12.0, 1.0, 0.0},
    {"virtual-stems-on", -1, "Bool", 1008, "", "Bool", std::nullopt, std::nullopt, std::nullopt, 0.0},
    {"virtual-stems-vocals", -1, "Float:range>0.0..1.0,defval>-1.0", 1009, "", "Float", 0.0, 1.0, std::nullopt, -1.0},
    {"virtual-stems-melody", -1, "Float:range>0.0..1.0,defval>-1.0", 1010, "", "Float", 0.0, 1.0, std::nullopt, -1.0},
    {"virtual-stems-bass", -1, "Float:range>0.0..1.0,defval>-1.0", 1011, "", "Float", 0.0, 1.0, std::nullopt, -1.0},
    {"virtual-stems-drums", -1, "Float:range>0.0..1.0,defval>-1.0", 1012, "", "Float", 0.0, 1.0, std::nullopt, -1.0},
    {"virtual-stems-instrumental", -1, "Float:range>0.0..1.0,defval>-1.0", 1018, "", "Float", 0.0, 1.0, std::nullopt, -1.0},
    {"virtual-stems-vocals-hq", -1, "Float:range>0.0..1.0,defval>-1.0", 1016, "", "Float", 0.0, 1.0, std::nullopt, -1.0},
    {"virtual-stems-instrumental-hq", -1, "Float:range>0.0..1.0,defval>-1.0", 1017, "", "Float", 0.0, 1.0, std::nullopt, -1.0},
    {"virtual-juce-reverb-size", 6, "Percentage:range>0..1,defval>.5,precision>0", 1013, "", "Percentage", 0.0, 1.0, std::nullopt, 0.5},
    {"virtual-juce-reverb-dry-wet", 7, "Percentage:range>0..1,defval>0.0,precision>0", 1014, "", "Percentage", 0.0, 1.0, std::nullopt, 0.0},
    {"virtual-filter-resonance", 7, "Percentage:range>0..1,defval>.5,precision>0", 1015, "", "Percentage", 0.0, 1.0, std::nullopt, 0.5},
};

// Compares the built-in registry with the table above, field by field and by position, so a
// changed cell, a swapped pair of rows or a different parse of a definition fails here.
TEST(ControlRegistry, HoldsEveryRowInOrder) {
  const ControlRegistry& registry = controlRegistry();
  // The test must stop here when the count differs, since a shorter registry would make the loop
  // index past its end. The table above also has 104 rows, so the last index is 103. Adding a
  // control means adding its row above and raising this number.
  ASSERT_EQ(registry.controls.size(), 104u);
  for (std::size_t row = 0; row < expectedControls.size(); ++row) {
    // Adds the row number to each failure below, because the compared values alone would not tell
    // which of the rows is meant.
    SCOPED_TRACE("row " + std::to_string(row));
    const ExpectedControl& expected = expectedControls[row];
    const ControlDefinition& control = registry.controls[row];
    EXPECT_EQ(control.name, expected.name);
    EXPECT_EQ(control.colorIx, expected.colorIx);
    EXPECT_EQ(control.definition, expected.definition);
    EXPECT_EQ(control.synthControlNr, expected.synthControlNr);
    EXPECT_EQ(control.controlName, expected.controlName);
    // The group is the same in every row, so the expected table has no field for it.
    EXPECT_EQ(control.group, "internal");
    EXPECT_EQ(control.type, expected.type);
    // Optionals are compared as a whole: an empty one equals only another empty one, so an
    // unexpected range fails just as a wrong number does.
    EXPECT_EQ(control.rangeMin, expected.rangeMin);
    EXPECT_EQ(control.rangeMax, expected.rangeMax);
    EXPECT_EQ(control.step, expected.step);
    // Exact comparison of doubles works here because the literal above and the number in the
    // definition's text round to the same double, as with 0.00316.
    EXPECT_EQ(control.defval, expected.defval);
  }
}

// Names are not unique in the registry. The name "bpm" stands at row 29 with number 146 and again
// at row 85 with number -1, so storing the controls in a map by name would lose one of them, and
// sorting them could swap the two.
TEST(ControlRegistry, RepeatedNamesKeepDocumentOrder) {
  std::vector<std::int32_t> bpmNumbers;
  for (const ControlDefinition& control : controlRegistry().controls) {
    if (control.name == "bpm") bpmNumbers.push_back(control.synthControlNr);
  }
  EXPECT_EQ(bpmNumbers, (std::vector<std::int32_t>{146, -1}));
}

// Two threads ask for the registry at once, and both must get the same object, not merely equal
// ones; that is why addresses are compared.
TEST(ControlRegistry, FirstCallsFromTwoThreadsShareOneRegistry) {
  // Each thread writes only its own slot, so the array needs no lock.
  const ControlRegistry* seen[2] = {nullptr, nullptr};
  std::thread first([&] { seen[0] = &controlRegistry(); });
  std::thread second([&] { seen[1] = &controlRegistry(); });
  // Both joins must come before the slots are read: they make the threads' writes visible here,
  // and destroying a thread that is still joinable would end the process.
  first.join();
  second.join();
  EXPECT_EQ(seen[0], seen[1]);
  // A later call from the test's own thread must also return that object rather than build
  // another.
  EXPECT_EQ(seen[0], &controlRegistry());
}

// Turns the outcome of a build into text, so that one comparison covers both success and the exact
// error. Only std::invalid_argument is caught; an exception of the JSON library, from the parse or
// from a cell of the wrong type, passes through and fails the calling test.
std::string buildError(const std::string& document) {
  try {
    // The registry itself is dropped, because only whether the build throws matters here.
    buildControlRegistry(nlohmann::json::parse(document));
  } catch (const std::invalid_argument& error) {
    return error.what();
  }
  // Stands for success, and differs from each error text expected below.
  return "built";
}

TEST(ControlRegistry, DocumentShapeErrors) {
  // A document that is not an object gets the same text as an object that lacks one of the two
  // members.
  EXPECT_EQ(buildError("[]"), "registry needs 'columns' and 'rows'");
  EXPECT_EQ(buildError(R"({"columns": []})"), "registry needs 'columns' and 'rows'");
  // The missing column is reported although there are no rows, so the headings are checked even
  // when nothing would use them.
  EXPECT_EQ(buildError(R"({"columns": ["name", "colorIx", "definition", "synthControlNr", "controlName"], "rows": []})"),
            "registry has no 'group' column");
  // The heading 1 is not text and so matches no column. Several columns are missing here, but only
  // "name" is reported.
  EXPECT_EQ(buildError(R"({"columns": [1, "colorIx"], "rows": []})"), "registry has no 'name' column");
  // The headings stand in the reverse of the order used above, so the rows below must list group
  // first and name last.
  const std::string columns = R"("columns": ["group", "controlName", "synthControlNr", "definition", "colorIx", "name"])";
  // Four cells do not reach the headings at positions 4 and 5, colorIx and name. The error quotes
  // the whole row as compact JSON.
  EXPECT_EQ(buildError("{" + columns + R"(, "rows": [["g", "", 3, "Bool"]]})"),
            R"(registry row with too few columns: ["g","",3,"Bool"])");
  // The definition parser's own error comes out of the build unchanged.
  EXPECT_EQ(buildError("{" + columns + R"(, "rows": [["g", "", 3, "Float:range>1", 0, "n"]]})"),
            "bad range in 'Float:range>1'");
  // The text "3" where a number belongs raises the JSON library's type_error, which is not a
  // std::invalid_argument. buildError would let it through, so the build is called directly.
  EXPECT_THROW(buildControlRegistry(nlohmann::json::parse("{" + columns + R"(, "rows": [["g", "", "3", "Bool", 0, "n"]]})")),
               nlohmann::json::type_error);
  // Numbers are truncated as before; one beyond 32 bits is refused, not converted undefinedly.
  EXPECT_EQ(buildError("{" + columns + R"(, "rows": [["g", "", 3.9, "Bool", -1.5, "n"]]})"), "built");
  // Here the synthControlNr cell is too large. The error shows the number as the JSON library
  // writes it, so 1e29 appears as 1e+29.
  EXPECT_EQ(buildError("{" + columns + R"(, "rows": [["g", "", 1e29, "Bool", 0, "n"]]})"),
            "registry cell out of the 32-bit range: 1e+29");
  // The largest 32-bit signed value is 2147483647, so this colorIx is too large by one.
  EXPECT_EQ(buildError("{" + columns + R"(, "rows": [["g", "", 3, "Bool", 2147483648, "n"]]})"),
            "registry cell out of the 32-bit range: 2147483648");
}

// Cells are matched to fields by heading and not by position. The unknown heading "extra" and the
// eighth cell, which has no heading at all, are both ignored without an error.
TEST(ControlRegistry, ColumnsAreFoundByName) {
  const ControlRegistry registry = buildControlRegistry(nlohmann::json::parse(
      R"({"columns": ["group", "controlName", "synthControlNr", "definition", "colorIx", "name", "extra"],
          "rows": [["g", "c", 3, "Int:range>0..4", 5, "n", 1, "surplus"]]})"));
  // The document gives no source, and the registry then holds an empty one instead of failing.
  EXPECT_EQ(registry.source, "");
  // Guards the access to the first control below.
  ASSERT_EQ(registry.controls.size(), 1u);
  const ControlDefinition& control = registry.controls[0];
  // "name" is the sixth heading, so the sixth cell, "n", must arrive here.
  EXPECT_EQ(control.name, "n");
  EXPECT_EQ(control.colorIx, 5);
  EXPECT_EQ(control.synthControlNr, 3);
  EXPECT_EQ(control.controlName, "c");
  EXPECT_EQ(control.group, "g");
  EXPECT_EQ(control.type, "Int");
  // The upper end of "Int:range>0..4", held as a double even for type Int. An empty optional would
  // not equal 4, so this also proves that the range was read.
  EXPECT_EQ(control.rangeMax, 4);
}

// One definition with either the values it must give or the error it must raise. When the error is
// set, the test ignores the type and numbers, and the rows leave them empty or 0.
struct DefinitionCase {
  std::string name;
  std::string definition;
  std::string type;
  std::optional<double> rangeMin;
  std::optional<double> rangeMax;
  std::optional<double> step;
  double defval;
  // Empty when the definition parses.
  std::string error;

  // GoogleTest finds this by argument lookup and prints the row's name in failures instead of the
  // bytes of the struct.
  friend void PrintTo(const DefinitionCase& row, std::ostream* out) { *out << row.name; }
};

class DefinitionParsing : public ::testing::TestWithParam<DefinitionCase> {};

// Runs one of two checks depending on the row: with an error text the parse must throw exactly
// that text, otherwise each parsed field must match.
TEST_P(DefinitionParsing, GivesItsValuesOrItsError) {
  const DefinitionCase& row = GetParam();
  if (!row.error.empty()) {
    try {
      parseControlDefinition(row.definition);
      // Without this, a definition that wrongly parses would pass, since the catch block with the
      // only comparison would never run.
      ADD_FAILURE() << "no error for " << row.definition;
    } catch (const std::invalid_argument& error) {
      // The error quotes the piece exactly as it was cut: "Float:defval>2 " reports '2 ' with its
      // blank, and "Float:range>1.." reports an empty upper end. "Float:range>5" has no two dots
      // to cut at, so it fails earlier with the text about a bad range.
      EXPECT_EQ(std::string(error.what()), row.error);
    }
    // The checks below would parse the same definition again, outside the try block.
    return;
  }
  const ControlDefinition parsed = parseControlDefinition(row.definition);
  // The text is kept whole, including pieces the parser ignored, such as "precision>0".
  EXPECT_EQ(parsed.definition, row.definition);
  EXPECT_EQ(parsed.type, row.type);
  EXPECT_EQ(parsed.rangeMin, row.rangeMin);
  EXPECT_EQ(parsed.rangeMax, row.rangeMax);
  EXPECT_EQ(parsed.step, row.step);
  EXPECT_EQ(parsed.defval, row.defval);
  // The parser knows only the definition, so the fields that come from a row's other cells keep
  // their defaults: an empty name, colour index -1 and control number 0.
  EXPECT_EQ(parsed.name, "");
  EXPECT_EQ(parsed.colorIx, -1);
  EXPECT_EQ(parsed.synthControlNr, 0);
}

// Shortens the rows below; it converts to an empty optional for either end of the range and for
// the step.
const std::nullopt_t none = std::nullopt;

// After the type, the text is cut at commas and each piece at its '>'. Pieces without an arrow or
// with an unknown key are skipped, so ", defval>2" is ignored because its key begins with a blank.
// A repeated key takes its last value. "1...2" is cut at the first two dots into "1" and ".2",
// which gives 1 and 0.2. A number may follow a blank but not precede one, may be hexadecimal, and
// must be finite and within the range of a double. As a default, lower-case true counts as 1 and
// false as 0.
const std::vector<DefinitionCase> definitionCases = {
    {"KindOnly", "Float", "Float", none, none, none, 0, ""},
    {"KindAndColon", "Float:", "Float", none, none, none, 0, ""},
    {"Db", "DB:range>-50..6,defval>0.0", "DB", -50, 6, none, 0, ""},
    {"Divider", "Divider:range>2..12,defval>9,step>1", "Divider", 2, 12, 1, 9, ""},
    {"DefaultOnly", "Percentage:defval>1.0", "Percentage", none, none, none, 1, ""},
    {"KeyWithBlankIgnored", "Float:range>0..1, defval>2", "Float", 0, 1, none, 0, ""},
    {"LeadingBlankOfNumber", "Float:defval> 2", "Float", none, none, none, 2, ""},
    {"TrailingBlankOfNumber", "Float:defval>2 ", "", none, none, none, 0, "bad number '2 ' in definition 'Float:defval>2 '"},
    {"RangeWithoutDots", "Float:range>5", "", none, none, none, 0, "bad range in 'Float:range>5'"},
    {"RangeEmpty", "Float:range>", "", none, none, none, 0, "bad range in 'Float:range>'"},
    {"RangeWithoutUpperEnd", "Float:range>1..", "", none, none, none, 0, "bad number '' in definition 'Float:range>1..'"},
    {"DefaultTrue", "Float:defval>true", "Float", none, none, none, 1, ""},
    {"DefaultFalse", "Float:defval>false,step>0.5", "Float", none, none, 0.5, 0, ""},
    {"DefaultCapitalTrue", "Float:defval>True", "", none, none, none, 0, "bad number 'True' in definition 'Float:defval>True'"},
    {"PieceWithoutArrow", "Float:step:1.0,defval>3", "Float", none, none, none, 3, ""},
    {"RepeatedKey", "Float:defval>1,defval>2", "Float", none, none, none, 2, ""},
    {"NegativeRange", "Float:range>-1.0..1.0", "Float", -1, 1, none, 0, ""},
    {"ThreeDots", "Float:range>1...2", "Float", 1, 0.2, none, 0, ""},
    {"UnknownKeyIgnored", "Percentage:range>0..1,defval>.5,precision>0", "Percentage", 0, 1, none, 0.5, ""},
    {"Hexadecimal", "Int:defval>0x10", "Int", none, none, none, 16, ""},
    {"ExponentStep", "Float:step>1e-1", "Float", none, none, 0.1, 0, ""},
    {"EmptyPiecesSkipped", "Float:,,defval>4,", "Float", none, none, none, 4, ""},
    {"Letters", "Float:defval>abc", "", none, none, none, 0, "bad number 'abc' in definition 'Float:defval>abc'"},
    {"Overflow", "Float:defval>1e400", "", none, none, none, 0, "bad number '1e400' in definition 'Float:defval>1e400'"},
    {"Underflow", "Float:step>1e-400", "", none, none, none, 0, "bad number '1e-400' in definition 'Float:step>1e-400'"},
    {"NanDefault", "Float:defval>nan", "", none, none, none, 0, "bad number 'nan' in definition 'Float:defval>nan'"},
    {"InfinityRange", "Float:range>-inf..1", "", none, none, none, 0, "bad number '-inf' in definition 'Float:range>-inf..1'"},
    {"InfinityStep", "Float:step>INFINITY", "", none, none, none, 0, "bad number 'INFINITY' in definition 'Float:step>INFINITY'"},
    {"NanWithPayload", "Float:range>0..nan(1)", "", none, none, none, 0,
     "bad number 'nan(1)' in definition 'Float:range>0..nan(1)'"},
};

// The row's name becomes the test's name, so it must be unique and made of letters and digits,
// without blanks or dashes.
INSTANTIATE_TEST_SUITE_P(Cases, DefinitionParsing, ::testing::ValuesIn(definitionCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tessaro::audio_engine::model
