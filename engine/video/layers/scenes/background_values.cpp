/*
 * Turns settings text into values the background can use: a colour with fallbacks, and a check
 * that a path names a file.
 */
#include "engine/video/layers/scenes/background_values.h"

#include <filesystem>
#include <system_error>

#include "engine/core/system/files.h"
#include "engine/video/gl/images/css_color.h"

namespace tessaro::audio_engine::video {

std::array<float, 3> colorOrDefault(std::string_view text, std::string_view defaultColor) {
  auto colour = parseCssColor(text.empty() ? defaultColor : text);
  // Text that is present but does not parse gets a second chance with the default.
  if (!colour) colour = parseCssColor(defaultColor);
  if (!colour) return {0, 0, 0};
  return {static_cast<float>(colour->r / 255.0), static_cast<float>(colour->g / 255.0),
          static_cast<float>(colour->b / 255.0)};
}

bool isRegularFile(const std::string& utf8Path) {
  if (utf8Path.empty()) return false;
  std::error_code failed;
  // The error_code overload reports a missing or unreadable path as false instead of throwing.
  return std::filesystem::is_regular_file(core::longPath(std::filesystem::path(core::widen(utf8Path))), failed);
}

}  // namespace tessaro::audio_engine::video
