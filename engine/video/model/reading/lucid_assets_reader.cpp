/*
 * Turns the JSON description of the Lucid scenes into LucidAssets, checking types, sizes and paths
 * as it goes. readLucidAssets walks the top level and hands each style to readStyle, which passes
 * a portal on to readPortal and its four scenes to readPortalScene. Each level extends a dotted
 * path that serves only to name the offending place in errors. Helpers that look up a key take
 * that path with a trailing dot, while checks of a value at hand take it without.
 */
#include "engine/video/model/reading/lucid_assets_reader.h"

#include <string>
#include <utility>

namespace tessaro::audio_engine::video {
namespace {

const std::string kBase = "assets.lucid.";

// Answers null only for an absent key. A key whose value is JSON null counts as present and goes
// on to the caller's type check.
const Json* presentMember(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

PortalScene readPortalScene(const Json& anchor, const Json& scale, const Json& oval, const Json& tile,
                            const Json& opening, const std::string& path) {
  PortalScene scene;
  requireArray(anchor, path + ".anchor");
  scene.anchorX = requireNumber(anchor.at(0), path + ".anchor");
  scene.anchorY = requireNumber(anchor.at(1), path + ".anchor");
  scene.scale = requireNumber(scale, path + ".scale");
  scene.oval = requireNumber(oval, path + ".oval");

  requireArray(tile, path + ".tile");
  // Exactly four numbers are read: a shorter array makes at() throw, and further entries are
  // ignored.
  for (std::size_t i = 0; i < scene.tile.size(); ++i) scene.tile[i] = requireNumber(tile.at(i), path + ".tile");

  const std::string openingPath = path + ".opening";
  requireObject(opening, openingPath);
  scene.feather = requiredNumber(opening, "feather", openingPath + ".");
  const Json& points = requireArray(requireKey(opening, "points", openingPath + "."), openingPath + ".points");
  for (const Json& point : points) {
    // A point that is not an array, or lacks a coordinate, stops the read with the library's error.
    const double x = requireNumber(point.at(0), openingPath);
    const double y = requireNumber(point.at(1), openingPath);
    scene.points.emplace_back(x, y);
  }
  // Keeps the rule that an opening's outline has at least one point.
  if (scene.points.empty()) fail(openingPath, "no points");
  return scene;
}

LucidPortal readPortal(const Json& value, const std::string& stylePath) {
  const std::string path = stylePath + ".portal";
  requireObject(value, path);
  const std::string prefix = path + ".";
  LucidPortal portal;
  portal.atlas = requiredAbsolutePath(value, "atlas", prefix);
  // Absent means false, but a value of another type makes the JSON library throw.
  portal.pixelated = value.value("pixelated", false);
  portal.imageAspect = requiredNumber(value, "imageAspect", prefix);

  // The order here fixes the indices used below. Openings come before tiles, whereas
  // readPortalScene takes the tile before the opening, so a change to either order must be matched
  // in the other.
  const char* listNames[] = {"anchors", "scales", "ovals", "openings", "tiles"};
  const Json* lists[5] = {};
  for (std::size_t i = 0; i < 5; ++i) {
    lists[i] = &requireArray(requireKey(value, listNames[i], prefix), prefix + listNames[i]);
  }
  // All sizes are checked before the lists are indexed, because operator[] on a constant JSON
  // array does no bounds check.
  for (const Json* list : lists) {
    if (list->size() != 4) fail(path, "not four scenes");
  }
  const Json& anchors = *lists[0];
  const Json& scales = *lists[1];
  const Json& ovals = *lists[2];
  const Json& openings = *lists[3];
  const Json& tiles = *lists[4];
  for (std::size_t k = 0; k < 4; ++k) {
    // For the third scene of style s this gives assets.lucid.styles.s.portal.[2], to which the
    // scene reader adds endings such as .anchor.
    const std::string scenePath = prefix + "[" + std::to_string(k) + "]";
    portal.scenes.push_back(readPortalScene(anchors[k], scales[k], ovals[k], tiles[k], openings[k], scenePath));
  }
  return portal;
}

LucidStyle readStyle(const Json& value, const std::string& path) {
  requireObject(value, path);
  const std::string prefix = path + ".";
  LucidStyle style;
  style.kind = requiredText(value, "kind", prefix);
  if (style.kind != "acid" && style.kind != "portal" && style.kind != "various") {
    fail(prefix + "kind", "not acid, portal or various");
  }
  style.fragment = requiredAbsolutePath(value, "fragment", prefix);
  style.sceneWidth = truncatedInt(requiredNumber(value, "sceneWidth", prefix));
  style.sceneHeight = truncatedInt(requiredNumber(value, "sceneHeight", prefix));
  // The limits apply to the truncated sizes: 0.9 becomes 0 and is refused, while 8192.7 becomes
  // 8192 and passes.
  if (style.sceneWidth < 1 || style.sceneWidth > 8192 || style.sceneHeight < 1 || style.sceneHeight > 8192) {
    fail(path, "no scene size from 1 to 8192");
  }
  style.pixelRatio = optionalNumber(value, "pixelRatio", 1.0);
  // Written as a negated comparison so that NaN fails as well as 0 and negative values.
  if (!(style.pixelRatio > 0)) fail(prefix + "pixelRatio", "not above 0");

  // A portal is read and checked for whatever kind carries one, but only the kind "portal" must
  // have it.
  if (const Json* portal = presentMember(value, "portal")) {
    style.portal = readPortal(*portal, path);
  } else if (style.kind == "portal") {
    fail(prefix + "portal", "missing");
  }
  return style;
}

// The path arrives with its trailing dot, so it serves directly as the prefix of the key names
// below.
LucidAnalysis readAnalysis(const Json& value, const std::string& path) {
  if (!value.is_object()) fail(path, "not an object");
  LucidAnalysis analysis;
  analysis.rate = requiredNumber(value, "rate", path);
  analysis.frames = requiredNumber(value, "frames", path);
  analysis.columns = truncatedInt(requiredNumber(value, "columns", path));
  analysis.rows = truncatedInt(requiredNumber(value, "rows", path));
  // This too is tested after truncation, so 0.5 columns count as 0 and are refused.
  if (analysis.columns < 1 || analysis.rows < 1) fail(path, "no blocks");
  analysis.spectrogram = requiredAbsolutePath(value, "spectrogram", path);
  analysis.envelope = requiredAbsolutePath(value, "envelope", path);
  analysis.levels = requiredAbsolutePath(value, "levels", path);
  return analysis;
}

}  // namespace

// Only vertex, output and styles must be present. The other members keep an empty path, an empty
// map or the default exposure when absent, so users of the result have to expect those.
LucidAssets readLucidAssets(const Json& lucid) {
  LucidAssets assets;
  assets.vertex = requiredAbsolutePath(lucid, "vertex", kBase);
  assets.output = requiredAbsolutePath(lucid, "output", kBase);
  assets.exposure = optionalNumber(lucid, "exposure", 1.05);

  const Json& styles = requireObject(requireKey(lucid, "styles", kBase), kBase + "styles");
  // An empty styles object is accepted. Keys within a parsed JSON object are unique, so emplace
  // drops no entry.
  for (const auto& [name, style] : styles.items()) {
    assets.styles.emplace(name, readStyle(style, kBase + "styles." + name));
  }

  if (const Json* artwork = presentMember(lucid, "artwork")) {
    requireObject(*artwork, kBase + "artwork");
    for (const auto& [name, image] : artwork->items()) {
      assets.artwork.emplace(name, requireAbsolutePath(image, kBase + "artwork." + name));
    }
  }
  // Without this key the path stays empty, which is how a reader of the assets can tell that no
  // fallback was given.
  if (const Json* fallback = presentMember(lucid, "fallbackArtwork")) {
    assets.fallbackArtwork = requireAbsolutePath(*fallback, kBase + "fallbackArtwork");
  }
  if (const Json* glyphs = presentMember(lucid, "glyphs")) {
    assets.glyphs = requireAbsolutePath(*glyphs, kBase + "glyphs");
  }

  if (const Json* analyses = presentMember(lucid, "analyses")) {
    requireObject(*analyses, kBase + "analyses");
    // These paths keep their trailing dot, unlike the style and texture paths.
    for (const auto& [name, analysis] : analyses->items()) {
      assets.analyses.emplace(name, readAnalysis(analysis, kBase + "analyses." + name + "."));
    }
  }
  return assets;
}

}  // namespace tessaro::audio_engine::video
