#pragma once
// The engine's own part of loading a project's multi-effects: which {lane, name} pairs a project
// asks for and in which order, the preset data of a name in the effects assets' presets folder, and
// the multi-effect library's path below the same folder.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro::audio_engine::model {
struct ProjectSettings;
}

namespace tessaro::audio_engine::exporter {

struct MultiEffectUse {
  std::int32_t lane = 0;
  std::string name;
  bool operator==(const MultiEffectUse&) const = default;
};

// 0 for "filter_", 1 for echo-like names (echo, delay, pingpong, spiral, helix), 2 for the rest.
std::int32_t effectClass(const std::string& name);
// The project's multi-effects in play order: on every lane the filter first, then the echoes.
std::vector<MultiEffectUse> multiEffectList(const model::ProjectSettings& project);
// The project's multi-effect ids -> their names (the first record of an id counts): controls name a
// multi-effect by its id, the effects host knows it by the name it was loaded under.
std::map<std::string, std::string> multiEffectNames(const model::ProjectSettings& project);
// The name a preset file is asked for by: its file name lower-cased (ASCII) and trimmed; in the
// "DJM Effects" category without ".multipass" and with "djm_" in front.
std::string canonicalPresetName(std::string_view fileName, std::string_view category);
// The bytes of the first preset file (categories, then files, in UTF-16 order) whose canonical name
// is the name; throws std::runtime_error when none is.
std::string multiEffectPreset(const std::filesystem::path& assets, const std::string& name);
// assets/core/win/core.core_64 when assets/core is a folder, else assets itself.
std::filesystem::path multiEffectLibraryPath(const std::filesystem::path& assets);

}  // namespace tessaro::audio_engine::exporter
