#pragma once
// The options text that the export helper gets on its command line: the engine's creation options
// that the helper needs to render on its own, as one JSON object without whitespace, keys in byte
// order, paths as UTF-8 strings.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tessaro::audio_engine::host {

struct HelperOptions {
  struct Effects {
    std::filesystem::path assets;
    std::filesystem::path library;
  };
  struct Stems {
    std::filesystem::path helper;
    std::filesystem::path models;
  };

  // Empty paths are left out.
  std::filesystem::path chunkMaps;
  std::uint64_t chunkMapsMaxBytes = 268435456;
  std::optional<Effects> effects;
  std::filesystem::path stemCache;
  std::optional<Stems> stems;
  std::uint32_t threads = 0;  // 0: the default worker count
  std::filesystem::path angleDirectory;
};

// Throws std::system_error when a path is not valid UTF-8 (core::pathToUtf8).
std::string helperOptions(const HelperOptions& options);

}  // namespace tessaro::audio_engine::host
