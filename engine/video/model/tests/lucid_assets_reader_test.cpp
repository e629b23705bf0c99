/*
 * Drives the lucid assets through the whole parser rather than calling their reader alone.
 * lucidOf() edits kFull, has it parsed and takes the lucid part out of the spec, while the refusal
 * tests compare the error text with its path. The first two tests cover accepted values, including
 * defaults and converted ones; the last two separate refusals worded by the reader from those
 * worded by the JSON library. A path or phrase changed in the reader needs the same change in the
 * table here.
 */
#include "engine/video/model/reading/lucid_assets_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/video/model/tests/description_documents.h"

namespace video = tessaro::audio_engine::video;
using description_documents::accepted;
using description_documents::changed;
using description_documents::kFull;
using description_documents::refusal;

namespace {

// The style "gate" is the one that has a portal in kFull, so the portal cases edit that style.
constexpr const char* kPortal = "/assets/lucid/styles/gate/portal";

// Returns a new string, so a c_str() taken from it is valid only as long as that string is kept or
// its expression runs.
std::string at(const char* base, const char* rest) { return std::string(base) + rest; }

// The changes must leave "lucid" in place, since it is dereferenced unchecked. The result is a
// value of its own because the parsed spec is a temporary that ends with this statement.
video::LucidAssets lucidOf(const std::vector<description_documents::Change>& changes) {
  return *accepted(changed(kFull, changes)).assets.lucid;
}

TEST(LucidAssetsReader, ReadsStylesPortalsArtworkAndAnalyses) {
  const video::LucidAssets lucid = lucidOf({});
  EXPECT_EQ(lucid.vertex, "/l/v.glsl");
  EXPECT_EQ(lucid.output, "/l/o.glsl");
  EXPECT_EQ(lucid.exposure, 1.2);
  ASSERT_EQ(lucid.styles.size(), 2u);

  const video::LucidStyle& acid = lucid.styles.at("acid");
  EXPECT_EQ(acid.kind, "acid");
  EXPECT_EQ(acid.fragment, "/l/acid.glsl");
  EXPECT_EQ(acid.sceneWidth, 640);
  EXPECT_EQ(acid.sceneHeight, 360);
  // The document gives "acid" no pixelRatio, so this is the default.
  EXPECT_EQ(acid.pixelRatio, 1.0);
  EXPECT_FALSE(acid.portal.has_value());

  const video::LucidStyle& gate = lucid.styles.at("gate");
  EXPECT_EQ(gate.pixelRatio, 0.5);
  ASSERT_TRUE(gate.portal.has_value());
  const video::LucidPortal& portal = *gate.portal;
  EXPECT_EQ(portal.atlas, "/l/atlas.png");
  EXPECT_TRUE(portal.pixelated);
  EXPECT_EQ(portal.imageAspect, 1.5);
  // The document keeps a portal as parallel arrays and the reader joins them by index: scene 1
  // gets anchors[1], which is [0.3, 0.4], and scene 3 gets the scale 4, the oval 0.5 and the last
  // tile.
  ASSERT_EQ(portal.scenes.size(), 4u);
  EXPECT_EQ(portal.scenes[1].anchorX, 0.3);
  EXPECT_EQ(portal.scenes[1].anchorY, 0.4);
  EXPECT_EQ(portal.scenes[3].scale, 4.0);
  EXPECT_EQ(portal.scenes[3].oval, 0.5);
  EXPECT_EQ(portal.scenes[3].tile, (std::array<double, 4>{0.25, 0.5, 0.75, 1}));
  // The opening has no type of its own in the result; its feather and points sit directly in the
  // scene of the same index.
  EXPECT_EQ(portal.scenes[0].feather, 0.1);
  EXPECT_EQ(portal.scenes[0].points, (std::vector<std::pair<double, double>>{{0, 0}, {1, 0}, {1, 1}}));
  EXPECT_EQ(portal.scenes[2].points.size(), 1u);

  EXPECT_EQ(lucid.artwork.at("t1"), "/l/t1.png");
  EXPECT_EQ(lucid.fallbackArtwork, "/l/fallback.png");
  EXPECT_EQ(lucid.glyphs, "/l/glyphs.png");
  const video::LucidAnalysis& analysis = lucid.analyses.at("t1");
  EXPECT_EQ(analysis.rate, 86.1);
  EXPECT_EQ(analysis.frames, 1000.0);
  EXPECT_EQ(analysis.columns, 4);
  EXPECT_EQ(analysis.rows, 2);
  EXPECT_EQ(analysis.spectrogram, "/l/t1.spec");
  EXPECT_EQ(analysis.envelope, "/l/t1.env");
  EXPECT_EQ(analysis.levels, "/l/t1.lvl");
}

TEST(LucidAssetsReader, LenientAndTruncatedValues) {
  // An absent exposure falls back to 1.05, and a numeric string is taken as its number. pixelRatio
  // is as lenient, with 1 as its default also for null, whereas the scene sizes accept no strings.
  EXPECT_EQ(lucidOf({{"/assets/lucid/exposure", nullptr}}).exposure, 1.05);
  EXPECT_EQ(lucidOf({{"/assets/lucid/exposure", "\"1.2\""}}).exposure, 1.2);
  EXPECT_EQ(lucidOf({{"/assets/lucid/styles/acid/pixelRatio", "\"2\""}}).styles.at("acid").pixelRatio, 2.0);
  EXPECT_EQ(lucidOf({{"/assets/lucid/styles/acid/pixelRatio", "null"}}).styles.at("acid").pixelRatio, 1.0);
  // The fraction is dropped and the whole part must lie within 1 to 8192, so 8192.9 passes as
  // 8192, while 0.9 counts as 0 and is refused in the next test.
  EXPECT_EQ(lucidOf({{"/assets/lucid/styles/acid/sceneWidth", "8192.9"}}).styles.at("acid").sceneWidth, 8192);
  EXPECT_TRUE(lucidOf({{"/assets/lucid/styles", "{}"}}).styles.empty());
  // The string made by at() lives to the end of the full expression, which includes the parse, so
  // the borrowed pointer stays valid.
  EXPECT_FALSE(lucidOf({{at(kPortal, "/pixelated").c_str(), nullptr}}).styles.at("gate").portal->pixelated);
  // A portal of another kind of style is read all the same.
  nlohmann::json document = nlohmann::json::parse(kFull);
  nlohmann::json& styles = document["assets"]["lucid"]["styles"];
  // Done on the document itself because a Change carries only literal text and cannot copy a
  // member from elsewhere.
  styles["acid"]["portal"] = styles["gate"]["portal"];
  const video::LucidAssets acidWithPortal = *accepted(document.dump()).assets.lucid;
  ASSERT_TRUE(acidWithPortal.styles.at("acid").portal.has_value());
  EXPECT_EQ(acidWithPortal.styles.at("acid").portal->scenes.size(), 4u);
}

TEST(LucidAssetsReader, RefusesValuesOutsideTheirForms) {
  // Error texts name members with dots from "video", while the edits use JSON pointers with
  // slashes, so each place appears in two spellings.
  const std::string portal = "video.assets.lucid.styles.gate.portal";
  const std::string acid = "video.assets.lucid.styles.acid";
  // Each case spoils one member of the valid document, so the error can come from nothing else.
  // The five portal lists must have four entries each: a fifth tile and a missing scale get the
  // same refusal. Inside the lists an error names the scene's index and the part, as in
  // ".[2].scale", and not the array in the document.
  const struct {
    // Owned here and not borrowed, because at() builds many of these pointers and its temporaries
    // would be gone before the loop runs.
    std::string pointer;
    const char* value;
    // A bad scene size is reported for the style as a whole, without saying which side is wrong; a
    // side of the wrong type is reported under its own name, so the type is checked before the
    // range.
    std::string error;
  } cases[] = {
      {"/assets/lucid/vertex", nullptr, "video.assets.lucid.vertex: missing"},
      {"/assets/lucid/output", "\"o.glsl\"", "video.assets.lucid.output: not an absolute path"},
      {"/assets/lucid/styles", nullptr, "video.assets.lucid.styles: missing"},
      {"/assets/lucid/styles", "[]", "video.assets.lucid.styles: not an object"},
      {"/assets/lucid/styles/acid", "\"acid\"", "video.assets.lucid.styles.acid: not an object"},
      {"/assets/lucid/styles/acid/kind", "\"plain\"", acid + ".kind: not acid, portal or various"},
      {"/assets/lucid/styles/acid/kind", nullptr, "video.assets.lucid.styles.acid.kind: missing"},
      {"/assets/lucid/styles/acid/fragment", "5", "video.assets.lucid.styles.acid.fragment: not a string"},
      {"/assets/lucid/styles/acid/sceneWidth", "0.9", acid + ": no scene size from 1 to 8192"},
      {"/assets/lucid/styles/acid/sceneHeight", "8193", acid + ": no scene size from 1 to 8192"},
      {"/assets/lucid/styles/acid/sceneHeight", "1e300", acid + ": no scene size from 1 to 8192"},
      {"/assets/lucid/styles/acid/sceneHeight", "\"360\"", acid + ".sceneHeight: not a finite number"},
      {"/assets/lucid/styles/acid/pixelRatio", "0", "video.assets.lucid.styles.acid.pixelRatio: not above 0"},
      {"/assets/lucid/styles/acid/pixelRatio", "\"-1\"", "video.assets.lucid.styles.acid.pixelRatio: not above 0"},
      {at(kPortal, ""), nullptr, portal + ": missing"},
      {at(kPortal, ""), "null", portal + ": not an object"},
      {at(kPortal, "/atlas"), nullptr, portal + ".atlas: missing"},
      {at(kPortal, "/imageAspect"), nullptr, portal + ".imageAspect: missing"},
      {at(kPortal, "/ovals"), "{}", portal + ".ovals: not an array"},
      {at(kPortal, "/tiles/-"), "[0, 0, 1, 1]", portal + ": not four scenes"},
      {at(kPortal, "/scales/0"), nullptr, portal + ": not four scenes"},
      {at(kPortal, "/anchors/0"), "\"x\"", portal + ".[0].anchor: not an array"},
      {at(kPortal, "/anchors/0/0"), "\"x\"", portal + ".[0].anchor: not a finite number"},
      {at(kPortal, "/scales/2"), "\"2\"", portal + ".[2].scale: not a finite number"},
      {at(kPortal, "/ovals/1"), "null", portal + ".[1].oval: not a finite number"},
      {at(kPortal, "/tiles/3"), "5", portal + ".[3].tile: not an array"},
      {at(kPortal, "/tiles/3/2"), "null", portal + ".[3].tile: not a finite number"},
      {at(kPortal, "/openings/1"), "[]", portal + ".[1].opening: not an object"},
      {at(kPortal, "/openings/1/feather"), nullptr, portal + ".[1].opening.feather: missing"},
      {at(kPortal, "/openings/1/points"), nullptr, portal + ".[1].opening.points: missing"},
      {at(kPortal, "/openings/1/points"), "[]", portal + ".[1].opening: no points"},
      {at(kPortal, "/openings/0/points/1"), "[1, \"y\"]", portal + ".[0].opening: not a finite number"},
      {"/assets/lucid/artwork", "[]", "video.assets.lucid.artwork: not an object"},
      {"/assets/lucid/artwork/t1", "\"t1.png\"", "video.assets.lucid.artwork.t1: not an absolute path"},
      {"/assets/lucid/fallbackArtwork", "null", "video.assets.lucid.fallbackArtwork: not a string"},
      {"/assets/lucid/glyphs", "\"glyphs.png\"", "video.assets.lucid.glyphs: not an absolute path"},
      {"/assets/lucid/analyses", "5", "video.assets.lucid.analyses: not an object"},
      {"/assets/lucid/analyses/t1", "5", "video.assets.lucid.analyses.t1.: not an object"},
      {"/assets/lucid/analyses/t1/columns", "0.5", "video.assets.lucid.analyses.t1.: no blocks"},
      {"/assets/lucid/analyses/t1/rows", "-2", "video.assets.lucid.analyses.t1.: no blocks"},
      {"/assets/lucid/analyses/t1/rate", nullptr, "video.assets.lucid.analyses.t1.rate: missing"},
      {"/assets/lucid/analyses/t1/levels", nullptr, "video.assets.lucid.analyses.t1.levels: missing"},
      {"/assets/lucid/analyses/t1/envelope", "\"env\"", 
       "video.assets.lucid.analyses.t1.envelope: not an absolute path"},
  };
  for (const auto& c : cases) {
    // A case that parses after all shows up as "accepted" against the expected text, and the
    // pointer tells which entry it was.
    EXPECT_EQ(refusal(changed(kFull, {{c.pointer.c_str(), c.value}})), c.error) << c.pointer;
  }
}

// Elements taken by position that are not there end the read through the JSON library.
TEST(LucidAssetsReader, MissingPositionsGetTheLibrarysText) {
  // These values get past the reader's own checks. The anchor [0.5] is an array of numbers, but
  // its second position does not exist; a tile of three lacks the fourth; the point 5 has no
  // positions at all; and 1 is no boolean for pixelated.
  const struct {
    std::string pointer;
    const char* value;
  } cases[] = {
      {at(kPortal, "/anchors/2"), "[0.5]"},
      {at(kPortal, "/tiles/1"), "[0, 0, 1]"},
      {at(kPortal, "/openings/0/points/1"), "5"},
      {at(kPortal, "/openings/0/points/1"), "[1]"},
      {at(kPortal, "/pixelated"), "1"},
  };
  for (const auto& c : cases) {
    const std::string error = refusal(changed(kFull, {{c.pointer.c_str(), c.value}}));
    // rfind() with start 0 can match only at the beginning, so this is a prefix test. The rest of
    // the text is the library's and is left open, but it is printed on failure.
    EXPECT_EQ(error.rfind("video: [json.exception.", 0), 0u) << c.pointer << ": " << error;
  }
}

}  // namespace
