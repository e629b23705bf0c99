/*
 * Parses preset texts in JSON and checks the base values, compiled programs, shapes, waves and
 * shader texts that come out, or the error text when parsing fails. load and failure wrap
 * parsePreset for the two outcomes: a preset with an empty error, or no preset with a message.
 * Missing or unusable base values fall back to defaults, while equations that do not compile and
 * fields of the wrong type fail the whole preset. The last test covers the built-in preset, which
 * is made without any JSON text.
 */
#include "engine/video/presets/preset_loader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "engine/video/presets/equations/program.h"
#include "engine/video/visualizer/preset/default_preset.h"
#include "engine/video/presets/preset_defaults.h"

namespace bc = tessaro::audio_engine::video::bc;

namespace {

std::unique_ptr<bc::Preset> load(const std::string& text) {
  std::string error;
  auto preset = bc::parsePreset(text, error);
  // ASSERT macros return without a value and cannot be used in a function that returns one, so
  // EXPECT reports the text and error here.
  EXPECT_TRUE(preset) << text << ": " << error;
  EXPECT_TRUE(error.empty());
  return preset;
}

std::string failure(const std::string& text) {
  std::string error;
  const auto preset = bc::parsePreset(text, error);
  EXPECT_FALSE(preset) << text;
  return error;
}

TEST(VisualizerPresetLoader, AnEmptyObjectHasTheDefaults) {
  const auto preset = load("{}");
  ASSERT_EQ(preset->baseVals.size(), 69u);
  EXPECT_EQ(preset->baseVals.front().first, "decay");
  EXPECT_EQ(preset->baseVals.back().first, "ib_a");
  const std::pair<const char*, double> expected[] = {
      {"decay", 0.98},   {"gammaadj", 2},   {"wrap", 1},    {"bmotionvectorson", 1}, {"mv_x", 12},  {"mv_y", 9},
      {"ob_size", 0.01}, {"ib_size", 0.01}, {"ib_r", 0.25}, {"ib_g", 0.25},          {"ib_b", 0.25}};
  for (const auto& [name, value] : expected) EXPECT_EQ(bc::findBaseValue(preset->baseVals, name), value) << name;
  std::set<std::string> names;
  for (const auto& [name, value] : preset->baseVals) names.insert(name);
  // A set drops duplicates, so 69 here means that no name occurs twice in the list.
  EXPECT_EQ(names.size(), 69u);
  ASSERT_TRUE(preset->initProgram);
  ASSERT_TRUE(preset->frameProgram);
  // Init and frame programs exist even with no equations in the text, and the empty init still
  // compiles to one instruction. The pixel program stays null instead, so callers have to test for
  // it.
  EXPECT_EQ(preset->initProgram->code.instructions.size(), 1u);
  EXPECT_FALSE(preset->pixelProgram);
  EXPECT_TRUE(preset->waves.empty());
  EXPECT_TRUE(preset->shapes.empty());
  EXPECT_TRUE(preset->warpShader.empty());
  EXPECT_TRUE(preset->compShader.empty());
  EXPECT_FALSE(preset->builtIn);
  EXPECT_TRUE(preset->name.empty());
  EXPECT_EQ(bc::waveBaseDefaults().size(), 13u);
  EXPECT_EQ(bc::shapeBaseDefaults().size(), 24u);
}

TEST(VisualizerPresetLoader, BaseValuesTakeOnlyNumbersOfKnownNames) {
  const auto preset = load(R"({"baseVals":{"zoom":1.2,"foo":3,"decay":"0.9","wrap":null,"rot":-2}})");
  EXPECT_EQ(bc::findBaseValue(preset->baseVals, "zoom"), 1.2);
  // findBaseValue answers NaN for a name that is not in the list. NaN is unequal even to itself,
  // hence isnan and not a comparison.
  EXPECT_TRUE(std::isnan(bc::findBaseValue(preset->baseVals, "foo")));
  // The string "0.9" is not converted and null does not clear: both leave the default in place.
  EXPECT_EQ(bc::findBaseValue(preset->baseVals, "decay"), 0.98);
  EXPECT_EQ(bc::findBaseValue(preset->baseVals, "wrap"), 1);
  EXPECT_EQ(bc::findBaseValue(preset->baseVals, "rot"), -2);
  EXPECT_EQ(preset->baseVals.size(), 69u);
  // An array in place of the object is no failure; the defaults stand unchanged.
  EXPECT_EQ(load(R"({"baseVals":[1,2]})")->baseVals, bc::presetBaseDefaults());
}

TEST(VisualizerPresetLoader, ShapesAndWaves) {
  const auto preset = load(R"({
    "shapes": [
      {"baseVals": {"enabled": true}, "init_eqs_str": "#"},
      {"baseVals": {"enabled": 2}, "frame_eqs_str": ""},
      {"baseVals": {"enabled": 1}, "frame_eqs_str": "a.x = 1;"},
      {"baseVals": {"enabled": 1}}
    ],
    "waves": [
      {"baseVals": {"enabled": 1, "samples": 100}, "point_eqs_str": ""},
      {"baseVals": {"enabled": 1}, "point_eqs_str": "a.y = a.sample;"},
      {"baseVals": {"enabled": 0}, "point_eqs_str": "#"}
    ],
    "warp": "shader_body { ret = vec3(1); }", "comp": "", "pixel_eqs_str": "a.zoom = 1;"
  })");
  ASSERT_EQ(preset->shapes.size(), 4u);
  // enabled must be a number, so true leaves the default and the shape is off. Its "#" would not
  // compile, but equations of a disabled shape are never compiled, so the preset still loads.
  EXPECT_FALSE(preset->shapes[0].enabled);
  EXPECT_FALSE(preset->shapes[0].initProgram);
  EXPECT_TRUE(preset->shapes[1].enabled);
  // An empty text and a missing key differ: "" sets frameEquationsEmpty, a missing key does not. A
  // program is compiled in both cases.
  EXPECT_TRUE(preset->shapes[1].frameEquationsEmpty);
  EXPECT_TRUE(preset->shapes[1].frameProgram);
  EXPECT_FALSE(preset->shapes[2].frameEquationsEmpty);
  EXPECT_FALSE(preset->shapes[3].frameEquationsEmpty);
  EXPECT_TRUE(preset->shapes[3].initProgram && preset->shapes[3].frameProgram);
  EXPECT_EQ(preset->shapes[1].baseVals.size(), 24u);
  ASSERT_EQ(preset->waves.size(), 3u);
  EXPECT_TRUE(preset->waves[0].enabled);
  // Point equations behave differently from frame equations: an empty text gives a null program
  // even though the wave is enabled.
  EXPECT_FALSE(preset->waves[0].pointProgram);
  EXPECT_TRUE(preset->waves[1].pointProgram);
  EXPECT_FALSE(preset->waves[2].enabled);
  EXPECT_FALSE(preset->waves[2].initProgram);
  EXPECT_EQ(bc::findBaseValue(preset->waves[0].baseVals, "samples"), 100);
  EXPECT_EQ(preset->warpShader, "shader_body { ret = vec3(1); }");
  EXPECT_TRUE(preset->pixelProgram);
  // Shapes compile before waves, so names met in shapes get the lower slots.
  EXPECT_LT(preset->variables.slotOf("x"), preset->variables.slotOf("sample"));
}

TEST(VisualizerPresetLoader, ListsInOtherJsonForms) {
  const auto fromObject = load(R"({"shapes": {"b": {"baseVals": {"sides": 5}}, "a": {"baseVals": {"sides": 3}}}})");
  ASSERT_EQ(fromObject->shapes.size(), 2u);
  // An object counts as a list of its values in key order, so "a" with 3 sides comes first
  // although "b" is written first.
  EXPECT_EQ(bc::findBaseValue(fromObject->shapes[0].baseVals, "sides"), 3);
  EXPECT_TRUE(load(R"({"waves": null})")->waves.empty());
  // More shapes than the four of the built-in preset: none may be dropped, and each gets its own
  // frame program.
  std::string tenShapes = R"({"shapes": [)";
  for (int i = 0; i < 10; ++i)
    tenShapes += std::string(i ? "," : "") + R"({"baseVals":{"enabled":1},"frame_eqs_str":"a.x=1;"})";
  const auto ten = load(tenShapes + "]}");
  ASSERT_EQ(ten->shapes.size(), 10u);
  for (const auto& shape : ten->shapes) EXPECT_TRUE(shape.frameProgram);
}

TEST(VisualizerPresetLoader, FailureTexts) {
  // Equation errors carry the name of the field they came from, but not the index of the shape or
  // wave.
  EXPECT_EQ(failure(R"({"shapes": [{"baseVals": {"enabled": 1}, "init_eqs_str": "#"}]})"),
            "init_eqs_str: unexpected character '#'");
  EXPECT_EQ(failure(R"({"waves": [{"baseVals": {"enabled": 1}, "frame_eqs_str": "a.x = Math.PI;"}]})"),
            "frame_eqs_str: Math.PI is not supported");
  EXPECT_EQ(failure(R"({"pixel_eqs_str": "a.x = a[b];"})"), "pixel_eqs_str: a[...] with a computed key");
  // The texts in brackets are the JSON library's own messages passed on unchanged, so a change in
  // its wording shows up here.
  EXPECT_EQ(failure(R"({"warp": 5})"), "[json.exception.type_error.302] type must be string, but is number");
  EXPECT_EQ(failure(R"({"init_eqs_str": ["a.x=1;"]})"),
            "[json.exception.type_error.302] type must be string, but is array");
  // This is valid JSON, so parsing succeeds; it fails on the first lookup by key, which an array
  // does not support.
  EXPECT_EQ(failure("[1]"), "[json.exception.type_error.304] cannot use at() with array");
  EXPECT_EQ(failure(R"({"shapes": 3})"), "[json.exception.type_error.304] cannot use at() with number");
  EXPECT_EQ(failure(R"({"waves": [1]})"), "[json.exception.type_error.304] cannot use at() with number");
  EXPECT_EQ(failure("{"),
            "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while parsing "
            "object key - unexpected end of input; expected string literal");
  // Comments after the JSON are refused. Only the presence of a message is checked, not its
  // wording.
  EXPECT_FALSE(failure("{} // comment").empty());
}

TEST(VisualizerPresetLoader, BuiltInPreset) {
  const auto blank = bc::makeDefaultPreset();
  EXPECT_EQ(blank->name, "blank");
  EXPECT_TRUE(blank->builtIn);
  // The built-in preset brings its own shorter list of 62 values, so some names that a parsed
  // preset always has, such as b1n and wave_thick, are missing and read as NaN. Code that reads
  // base values must cope with both lists.
  EXPECT_EQ(blank->baseVals.size(), 62u);
  const std::pair<const char*, double> expected[] = {{"decay", 0.9}, {"gammaadj", 1.25},      {"warp", 0.01},
                                                     {"wrap", 0},    {"bmotionvectorson", 0}, {"wave_mystery", -0.2},
                                                     {"ob_size", 0}, {"ib_size", 0},          {"rating", 5}};
  for (const auto& [name, value] : expected) EXPECT_EQ(bc::findBaseValue(blank->baseVals, name), value) << name;
  EXPECT_TRUE(std::isnan(bc::findBaseValue(blank->baseVals, "b1n")));
  EXPECT_TRUE(std::isnan(bc::findBaseValue(blank->baseVals, "wave_thick")));
  ASSERT_TRUE(blank->initProgram && blank->frameProgram && blank->pixelProgram);
  ASSERT_EQ(blank->waves.size(), 4u);
  ASSERT_EQ(blank->shapes.size(), 4u);
  EXPECT_EQ(blank->waves[0].baseVals.size(), 13u);
  EXPECT_EQ(blank->shapes[0].baseVals.size(), 23u);
  // The four shapes are placeholders: switched off and without a frame program.
  EXPECT_FALSE(blank->shapes[0].enabled || blank->waves[0].enabled || blank->shapes[0].frameProgram);
  EXPECT_EQ(blank->warpShader, "shader_body {\nret = texture2D(sampler_main, uv).rgb;\nret -= 0.004;\n}\n");
  const auto other = bc::makeDefaultPreset();
  // Every call builds its own variable table, so two built-in presets never share one, though both
  // hold the same names.
  EXPECT_NE(&other->variables, &blank->variables);
  EXPECT_EQ(other->variables.names(), blank->variables.names());
}

}  // namespace
