/*
 * Pins how the assets object of an export document is read into VideoAssets. The tests go through
 * the whole parser on an edited base document, so the messages carry the full path from
 * "video.assets" down. Reading is strict, unlike that of settings records: a wrong type, a
 * relative path or a missing required member refuses the document. Numbers are the milder part,
 * since texture sizes and date fields are truncated to int instead of being refused for a
 * fraction.
 */
#include "engine/video/model/reading/video_assets_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/video/model/tests/description_documents.h"

namespace video = tessaro::audio_engine::video;
using description_documents::accepted;
using description_documents::changed;
using description_documents::kFull;
using description_documents::kSmallest;
using description_documents::refusal;

namespace {

// The assets object itself is required, but its members may be left out. Absent shadertoy and
// lucid stay empty optionals, so a user can tell "not given" from "given but empty".
TEST(VideoAssetsReader, AnEmptyObjectGivesNoAssets) {
  const video::VideoAssets assets = accepted(kSmallest).assets;
  EXPECT_TRUE(assets.butterchurn.empty());
  EXPECT_TRUE(assets.presets.empty() && assets.staticLayers.empty());
  EXPECT_TRUE(assets.builtinImages.empty() && assets.backgroundImages.empty() && assets.albumArt.empty());
  EXPECT_FALSE(assets.shadertoy.has_value());
  EXPECT_FALSE(assets.lucid.has_value());
}

TEST(VideoAssetsReader, ReadsEveryKindOfAsset) {
  const video::VideoAssets assets = accepted(kFull).assets;
  EXPECT_EQ(assets.butterchurn, "/assets/bc");
  // The size is asserted first because indexing a shorter vector is undefined behaviour. The maps
  // below use at(), which throws on a missing name and so fails the test cleanly.
  ASSERT_EQ(assets.presets.size(), 2u);
  EXPECT_EQ(assets.presets[0].name, "p");
  EXPECT_EQ(assets.presets[0].path, "/assets/p.json");
  EXPECT_EQ(assets.presets[1].name, "none");
  // A preset may have an empty path, but it has to be written as an empty string: null, a missing
  // member and a relative path are all refused.
  EXPECT_TRUE(assets.presets[1].path.empty());
  EXPECT_EQ(assets.builtinImages.at("b"), "/assets/b.png");
  EXPECT_EQ(assets.backgroundImages.at("bg"), "/assets/bg.png");
  EXPECT_EQ(assets.albumArt.at("t1"), "/assets/t1.jpg");
  ASSERT_EQ(assets.staticLayers.size(), 1u);
  EXPECT_EQ(assets.staticLayers[0].id, "a/t1/over");
  EXPECT_EQ(assets.staticLayers[0].path, "/assets/over.png");

  // Stops the test before the optional is dereferenced on the next line.
  ASSERT_TRUE(assets.shadertoy.has_value());
  const video::ShadertoyAssets& shadertoy = *assets.shadertoy;
  EXPECT_EQ(shadertoy.shaders.at("s1"), "/assets/s1.json");
  const video::ShadertoyTexture& noise = shadertoy.textures.at("noise");
  EXPECT_EQ(noise.path, "/assets/noise.rgba");
  EXPECT_EQ(noise.width, 64);
  EXPECT_EQ(noise.height, 32);
  // The list under a name keeps the order of the document.
  EXPECT_EQ(shadertoy.random.at("calm"), (std::vector<std::string>{"s1", "s2"}));
  ASSERT_TRUE(shadertoy.date.has_value());
  EXPECT_EQ(shadertoy.date->year, 2026);
  EXPECT_EQ(shadertoy.date->month, 12);
  EXPECT_EQ(shadertoy.date->weekday, 6);
  EXPECT_TRUE(assets.lucid.has_value());
}

// Member names are data here, not a fixed set, so an empty name and one with a space are allowed.
// The document gives z, the empty name, then "a b"; iteration gives them sorted, which makes the
// order independent of how the document was written.
TEST(VideoAssetsReader, MapsTakeAnyMemberNameInKeyOrder) {
  const video::VideoAssets assets =
      accepted(changed(kSmallest, {{"/assets/backgroundImages", R"({"z": "/z.png", "": "/e.png", "a b": "/ab.png"})"}}))
          .assets;
  std::vector<std::string> names;
  for (const auto& [name, path] : assets.backgroundImages) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"", "a b", "z"}));
}

// Fractions are cut toward zero: 1.9 becomes 1, 2024.7 becomes 2024 and -3.5 becomes -3. The month
// -3 also shows that date fields are not checked against a calendar, so code using them cannot
// count on 1 to 12.
TEST(VideoAssetsReader, SizesAndDatesAreTruncated) {
  const video::ExportSpec spec = accepted(changed(kFull, {{"/assets/shadertoy/textures/noise/width", "1.9"},
                                                          {"/assets/shadertoy/textures/noise/height", "1"},
                                                          {"/assets/shadertoy/date/year", "2024.7"},
                                                          {"/assets/shadertoy/date/month", "-3.5"}}));
  EXPECT_EQ(spec.assets.shadertoy->textures.at("noise").width, 1);
  EXPECT_EQ(spec.assets.shadertoy->date->year, 2024);
  EXPECT_EQ(spec.assets.shadertoy->date->month, -3);
  // A number too large for int stops at 2147483647 and is accepted as a width; there is no upper
  // limit like the 8192 of the encoder's size.
  const video::ExportSpec huge = accepted(changed(kFull, {{"/assets/shadertoy/textures/noise/width", "1e300"}}));
  EXPECT_EQ(huge.assets.shadertoy->textures.at("noise").width, 2147483647);
}

// The texture size is checked after conversion: 0.5 is above zero but truncates to 0, and -1e300
// stops at the lowest int, so both give "no size". That message names the texture, not the width
// or height. A bad entry in a random list is likewise reported under the list's name without its
// index, whereas presets and staticLayers include one.
TEST(VideoAssetsReader, RefusesValuesOutsideTheirForms) {
  const struct {
    const char* pointer;
    // JSON text for the new value, so a string carries its own quotes. The text "null" writes a
    // JSON null, while a null pointer removes the member; the two lead to different messages, as
    // for a preset's path.
    const char* value;
    const char* error;
  } cases[] = {
      {"/assets/butterchurn", "null", "video.assets.butterchurn: not a string"},
      {"/assets/butterchurn", "\"bc\"", "video.assets.butterchurn: not an absolute path"},
      {"/assets/presets", "{}", "video.assets.presets: not an array"},
      {"/assets/presets/1", "\"p\"", "video.assets.presets[1]: not an object"},
      {"/assets/presets/1/path", "null", "video.assets.presets[1].path: not a string"},
      {"/assets/presets/1/path", "\"p.json\"", "video.assets.presets[1].path: not an absolute path"},
      {"/assets/presets/1/path", nullptr, "video.assets.presets[1].path: missing"},
      {"/assets/presets/0/name", nullptr, "video.assets.presets[0].name: missing"},
      {"/assets/builtinImages/b", "5", "video.assets.builtinImages.b: not a string"},
      {"/assets/builtinImages", "null", "video.assets.builtinImages: not an object"},
      {"/assets/backgroundImages/bg", "\"bg.png\"", "video.assets.backgroundImages.bg: not an absolute path"},
      {"/assets/albumArt", "[]", "video.assets.albumArt: not an object"},
      {"/assets/shadertoy", "null", "video.assets.shadertoy: not an object"},
      {"/assets/shadertoy/shaders", nullptr, "video.assets.shadertoy.shaders: missing"},
      {"/assets/shadertoy/shaders/s1", "\"s1.json\"", "video.assets.shadertoy.shaders.s1: not an absolute path"},
      {"/assets/shadertoy/textures", "[]", "video.assets.shadertoy.textures: not an object"},
      {"/assets/shadertoy/textures/noise", "1", "video.assets.shadertoy.textures.noise: not an object"},
      {"/assets/shadertoy/textures/noise/width", "0.5", "video.assets.shadertoy.textures.noise: no size"},
      {"/assets/shadertoy/textures/noise/height", "-1e300", "video.assets.shadertoy.textures.noise: no size"},
      {"/assets/shadertoy/textures/noise/height", nullptr, "video.assets.shadertoy.textures.noise.height: missing"},
      {"/assets/shadertoy/textures/noise/path", "null", "video.assets.shadertoy.textures.noise.path: not a string"},
      {"/assets/shadertoy/random/calm", "\"s1\"", "video.assets.shadertoy.random.calm: not an array"},
      {"/assets/shadertoy/random/calm/1", "1", "video.assets.shadertoy.random.calm: not a string"},
      {"/assets/shadertoy/date", "null", "video.assets.shadertoy.date: not an object"},
      {"/assets/shadertoy/date/weekday", nullptr, "video.assets.shadertoy.date.weekday: missing"},
      {"/assets/shadertoy/date/month", "\"12\"", "video.assets.shadertoy.date.month: not a finite number"},
      {"/assets/lucid", "[]", "video.assets.lucid: not an object"},
      {"/assets/staticLayers", "null", "video.assets.staticLayers: not an array"},
      {"/assets/staticLayers/0/id", nullptr, "video.assets.staticLayers[0].id: missing"},
      {"/assets/staticLayers/0/path", "\"over.png\"", "video.assets.staticLayers[0].path: not an absolute path"},
  };
  for (const auto& c : cases) {
    // The full document is the base because the pointers reach into entries it already has, such
    // as the texture "noise" and the second preset. Each row changes one member, so the message
    // can come from that change alone.
    EXPECT_EQ(refusal(changed(kFull, {{c.pointer, c.value}})), c.error) << c.pointer;
  }
}

}  // namespace
