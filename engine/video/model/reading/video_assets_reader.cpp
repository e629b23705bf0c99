/*
 * Reads the "assets" object into a VideoAssets value, checking the form of the paths and sizes in
 * it. Each member of "assets" is optional, and readVideoAssets leaves the matching field as
 * constructed when the key is absent. Once a key exists, its content is read strictly by the
 * helper for that kind, and the first bad value ends the read by throwing. Paths are passed down
 * and extended at each level, so a failure names the nested member.
 */
#include "engine/video/model/reading/video_assets_reader.h"

#include <string>
#include <utility>

#include "engine/video/model/reading/lucid_assets_reader.h"

namespace tessaro::audio_engine::video {
namespace {

using PathMap = std::map<std::string, std::filesystem::path>;

// Present means the key exists, whatever its value: a null then fails the check that follows.
const Json* presentMember(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::string indexed(std::string_view path, std::size_t index) {
  return std::string(path) + "[" + std::to_string(index) + "]";
}

PathMap readPathMap(const Json& value, const std::string& path) {
  requireObject(value, path);
  PathMap paths;
  // The member names are data here and become the map's keys. Each value must be an absolute path,
  // so an empty string is refused, unlike in the presets below.
  for (const auto& [name, member] : value.items()) {
    paths.emplace(name, requireAbsolutePath(member, path + "." + name));
  }
  return paths;
}

std::vector<PresetFile> readPresets(const Json& value) {
  const Json& presets = requireArray(value, "assets.presets");
  std::vector<PresetFile> files;
  for (std::size_t i = 0; i < presets.size(); ++i) {
    const std::string path = indexed("assets.presets", i);
    const Json& element = requireObject(presets[i], path);
    const std::string prefix = path + ".";
    PresetFile file;
    const Json& filePath = requireKey(element, "path", prefix);
    // An empty text is an entry without a file.
    if (!(filePath.is_string() && filePath.get_ref<const std::string&>().empty())) {
      file.path = requireAbsolutePath(filePath, prefix + "path");
    }
    file.name = requiredText(element, "name", prefix);
    files.push_back(std::move(file));
  }
  return files;
}

ShadertoyAssets readShadertoy(const Json& value) {
  const std::string base = "assets.shadertoy";
  requireObject(value, base);
  ShadertoyAssets shadertoy;
  // The shaders map is the one required part of this object, though it may be empty; textures,
  // random and date can be left out.
  shadertoy.shaders = readPathMap(requireKey(value, "shaders", base + "."), base + ".shaders");

  if (const Json* textures = presentMember(value, "textures")) {
    const std::string path = base + ".textures";
    requireObject(*textures, path);
    for (const auto& [name, member] : textures->items()) {
      const std::string texturePath = path + "." + name;
      requireObject(member, texturePath);
      const std::string prefix = texturePath + ".";
      ShadertoyTexture texture;
      texture.path = requiredAbsolutePath(member, "path", prefix);
      texture.width = truncatedInt(requiredNumber(member, "width", prefix));
      texture.height = truncatedInt(requiredNumber(member, "height", prefix));
      // The test comes after truncation, so a width of 0.9 has become 0 and is refused. The
      // message names the texture, not the side at fault.
      if (texture.width < 1 || texture.height < 1) fail(texturePath, "no size");
      shadertoy.textures.emplace(name, std::move(texture));
    }
  }

  if (const Json* random = presentMember(value, "random")) {
    const std::string path = base + ".random";
    requireObject(*random, path);
    for (const auto& [name, member] : random->items()) {
      const std::string memberPath = path + "." + name;
      requireArray(member, memberPath);
      // Indexing creates the entry before any id is read, so an empty array still leaves its name
      // in the map with an empty list.
      std::vector<std::string>& ids = shadertoy.random[name];
      // A bad id is reported under the array's path without its position.
      for (const Json& id : member) ids.push_back(requireString(id, memberPath));
    }
  }

  if (const Json* date = presentMember(value, "date")) {
    const std::string path = base + ".date";
    requireObject(*date, path);
    // Filled as a local and assigned at the end: the date is set only when all three numbers were
    // read.
    ShadertoyDate read;
    read.year = truncatedInt(requiredNumber(*date, "year", path + "."));
    read.month = truncatedInt(requiredNumber(*date, "month", path + "."));
    read.weekday = truncatedInt(requiredNumber(*date, "weekday", path + "."));
    shadertoy.date = read;
  }
  return shadertoy;
}

std::vector<StaticLayerAsset> readStaticLayers(const Json& value) {
  const Json& layers = requireArray(value, "assets.staticLayers");
  std::vector<StaticLayerAsset> read;
  for (std::size_t i = 0; i < layers.size(); ++i) {
    const std::string path = indexed("assets.staticLayers", i);
    const Json& element = requireObject(layers[i], path);
    StaticLayerAsset layer;
    layer.id = requiredText(element, "id", path + ".");
    layer.path = requiredAbsolutePath(element, "path", path + ".");
    // Layers keep the document's order, and entries that share an id are all kept.
    read.push_back(std::move(layer));
  }
  return read;
}

}  // namespace

VideoAssets readVideoAssets(const Json& assets) {
  requireObject(assets, "assets");
  VideoAssets read;
  if (const Json* butterchurn = presentMember(assets, "butterchurn")) {
    read.butterchurn = requireAbsolutePath(*butterchurn, "assets.butterchurn");
  }
  if (const Json* presets = presentMember(assets, "presets")) read.presets = readPresets(*presets);

  // The three maps have the same shape, so a table of fields in the local result lets one loop
  // read them. The key also forms the failure path: a bad entry "a" in albumArt is named
  // "assets.albumArt.a".
  const std::pair<const char*, PathMap*> maps[] = {
      {"builtinImages", &read.builtinImages},
      {"backgroundImages", &read.backgroundImages},
      {"albumArt", &read.albumArt},
  };
  for (const auto& [key, field] : maps) {
    if (const Json* map = presentMember(assets, key)) *field = readPathMap(*map, std::string("assets.") + key);
  }

  if (const Json* shadertoy = presentMember(assets, "shadertoy")) read.shadertoy = readShadertoy(*shadertoy);
  if (const Json* lucid = presentMember(assets, "lucid")) {
    // The object check is made here, before the call, so that a null or an array is refused under
    // the path "assets.lucid".
    read.lucid = readLucidAssets(requireObject(*lucid, "assets.lucid"));
  }
  if (const Json* layers = presentMember(assets, "staticLayers")) read.staticLayers = readStaticLayers(*layers);
  return read;
}

}  // namespace tessaro::audio_engine::video
