#include "engine/stems/segment_file_name.h"

#include <algorithm>
#include <array>

namespace tessaro::audio_engine::stems {
namespace {

// The type suffixes that end a segment file's key part, so a key must not end with one itself.
constexpr std::array<std::string_view, 3> kTypeSuffixes{"-stems-fast", "-mdx-vocals", "-mdx-instrumental"};
constexpr std::string_view kPrefix = "v5_";
constexpr std::string_view kEarlierPrefix = "v4_";
constexpr std::string_view kLegacyEnding = ".aac";

}  // namespace

std::string sanitizeKey(std::string_view audioKey) {
  // "/", "\" and "%" are percent-encoded, so that "x/y", "x\y" and "x_y" keep files of their own;
  // every other key keeps the name that older caches gave it.
  std::string key;
  key.reserve(audioKey.size());
  for (const char c : audioKey) {
    switch (c) {
      case '%': key += "%25"; break;
      case '/': key += "%2F"; break;
      case '\\': key += "%5C"; break;
      default: key += c;
    }
  }
  // A key that ends like a type's suffix ("x-stems-fast") would name the fast file of another key
  // ("x"); its suffix's dash is encoded too.
  for (const std::string_view suffix : kTypeSuffixes) {
    if (key.ends_with(suffix)) {
      key.replace(key.size() - suffix.size(), 1, "%2D");
      break;
    }
  }
  return key;
}

std::string segmentFileName(std::string_view audioKey, FileType type, std::int32_t index) {
  return std::string(kPrefix) + sanitizeKey(audioKey) + std::string(fileTypeInfo(type).suffix) + "_" +
         std::to_string(index);
}

std::string legacySegmentFileName(std::string_view audioKey, std::int32_t index) {
  return std::string(kEarlierPrefix) + sanitizeKey(audioKey) + "_" + std::to_string(index) + std::string(kLegacyEnding);
}

bool isEarlierLayoutFileName(std::string_view fileName) {
  return fileName.starts_with(kEarlierPrefix) && !fileName.ends_with(kLegacyEnding);
}

std::optional<std::string> parseSegmentFileName(std::string_view fileName) {
  if (!fileName.starts_with(kPrefix) && !fileName.starts_with(kEarlierPrefix)) return std::nullopt;
  const std::string_view rest = fileName.substr(kPrefix.size());
  const std::size_t last = rest.rfind('_');
  if (last == std::string_view::npos) return std::nullopt;
  std::string_view key = rest.substr(0, last);
  for (const std::string_view suffix : kTypeSuffixes) {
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
