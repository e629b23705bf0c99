#pragma once
// The colour texts of overlay elements: hex forms and rgb()/rgba() only, premultiplied for drawing.
#include <array>
#include <optional>
#include <string_view>

namespace tessaro::audio_engine::video {

struct ElementColour {
  int r = 255;  // 0 to 255
  int g = 255;
  int b = 255;
  double alpha = 1;  // 0 to 1
};

using PremultipliedColour = std::array<float, 4>;

inline constexpr std::string_view kAccentColour = "#7c5cff";

std::optional<ElementColour> parseElementColour(std::string_view text);

// The colour (opaque white when the text gives none) with its alpha times factor, premultiplied.
PremultipliedColour premultipliedColour(std::string_view text, double factor);

// The accent "#7c5cff" at alpha opacity x factor.
PremultipliedColour accentColour(double opacity, double factor);

// From the item's colour at t = 0 to the accent at t = 1, with the blended alpha times factor.
PremultipliedColour mixedColour(std::string_view text, double t, double factor);

}  // namespace tessaro::audio_engine::video
