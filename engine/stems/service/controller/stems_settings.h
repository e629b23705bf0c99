#pragma once
// The engine's stem settings and what they make of the stem service's options and model choice.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/stems/file_type.h"
#include "engine/stems/service/stem_model.h"
#include "engine/stems/service/stem_service_options.h"

namespace tessaro::audio_engine::engine {

struct StemsSettings {
  std::filesystem::path cacheDirectory;  // folder of the stem segment files
  std::filesystem::path helper;          // the stem worker program
  std::filesystem::path models;          // folder of the model files
  std::vector<std::string> helperArguments{"--log-level", "WARNING"};
  // Sent with every process request; "cpu" also separates MDX vocals with the instrumental model.
  std::string device = "auto";
  std::uint64_t cacheSizeMB = 10000;
};

// The service's options: its defaults with the settings' folders, program, arguments, device and
// limit, and a log that writes "stems: " + the line to the engine log as a warning.
stems::StemServiceOptions serviceOptions(const StemsSettings& settings);

// The model that separates a file type on the device.
stems::StemModel stemModelFor(stems::FileType type, std::string_view device);

}  // namespace tessaro::audio_engine::engine
