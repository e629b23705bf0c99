#pragma once
// The asset files that the layers of a video draw from.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/video/model/lucid_assets.h"

namespace tessaro::audio_engine::video {

struct PresetFile {
  std::string name;
  std::filesystem::path path;  // may be empty: the entry has no file
};

struct StaticLayerAsset {
  std::string id;  // "<settings key>/<track key>/<under or over>"
  std::filesystem::path path;
};

// A raw RGBA picture, width x height x 4 bytes, top row first.
struct ShadertoyTexture {
  std::filesystem::path path;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

struct ShadertoyDate {
  std::int32_t year = 0;
  std::int32_t month = 0;
  std::int32_t weekday = 0;
};

struct ShadertoyAssets {
  std::map<std::string, std::filesystem::path> shaders;  // scene files by shader id
  std::map<std::string, ShadertoyTexture> textures;
  std::map<std::string, std::vector<std::string>> random;  // category -> shader ids
  std::optional<ShadertoyDate> date;
};

struct VideoAssets {
  std::filesystem::path butterchurn;
  std::vector<PresetFile> presets;
  std::map<std::string, std::filesystem::path> builtinImages;
  std::vector<StaticLayerAsset> staticLayers;
  std::map<std::string, std::filesystem::path> backgroundImages;
  std::map<std::string, std::filesystem::path> albumArt;
  std::optional<ShadertoyAssets> shadertoy;
  std::optional<LucidAssets> lucid;
};

}  // namespace tessaro::audio_engine::video
