#pragma once
// CSS colour texts of the export description and the background settings: hex forms, rgb(a),
// hsl(a), "transparent" and the named colours of CSS Color Level 4.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tessaro::audio_engine::video {

struct CssColor {
  std::int32_t r = 0;  // 0 to 255
  std::int32_t g = 0;
  std::int32_t b = 0;
  double alpha = 1;  // 0 to 1
};

// The colour, or none for a text that is no colour this knows (the caller applies its fallback).
std::optional<CssColor> parseCssColor(std::string_view text);

}  // namespace tessaro::audio_engine::video
