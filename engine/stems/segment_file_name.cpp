#include "engine/stems/segment_file_name.h"

#include <algorithm>
#include <array>

namespace tessaro::audio_engine::stems {

std::string sanitizeKey(std::string_view audioKey) {
  std::string key(audioKey);
  std::replace(key.begin(), key.end(), '/', '_');
  std::replace(key.begin(), key.end(), '\\', '_');
  return key;
}

std::string segmentFileName(std::string_view audioKey, FileType type, std::int32_t index) {
  return "v4_" + sanitizeKey(audioKey) + std::string(fileTypeInfo(type).suffix) + "_" + std::to_string(index);
}

std::string legacySegmentFileName(std::string_view audioKey, std::int32_t index) {
  return segmentFileName(audioKey, FileType::stems, index) + ".aac";
}

std::optional<std::string> parseSegmentFileName(std::string_view fileName) {
  constexpr std::string_view prefix = "v4_";
  if (!fileName.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = fileName.substr(prefix.size());
  const std::size_t last = rest.rfind('_');
  if (last == std::string_view::npos) return std::nullopt;
  std::string_view key = rest.substr(0, last);
  constexpr std::array<std::string_view, 3> suffixes{"-stems-fast", "-mdx-vocals", "-mdx-instrumental"};
  for (const std::string_view suffix : suffixes) {
    if (key.size() > suffix.size() && key.ends_with(suffix)) {
      key.remove_suffix(suffix.size());
      break;
    }
  }
  return std::string(key);
}

std::filesystem::path tempDirectory(const std::filesystem::path& cacheDirectory) {
  std::filesystem::path folder = cacheDirectory;
  if (!folder.has_filename()) folder = folder.parent_path();  // "stems/" names the folder "stems"
  folder += ".tmp";
  return folder;
}

}  // namespace tessaro::audio_engine::stems
