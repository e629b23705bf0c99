/*
 * Turns a colour text into channels and then into premultiplied floats for drawing. The parser
 * lowers and trims the text, then hands it to the hex or the rgb reader, which both rely on that
 * preparation. Text that cannot be read gives no value, and the drawing functions then use opaque
 * white. Nothing here keeps state.
 */
#include "engine/video/elements/element_colours.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/core/math/checked_conversions.h"

namespace tessaro::audio_engine::video {
namespace {

// Needs a lower-case hex digit: an upper-case letter would pass the digit check in parseHex but
// give a wrong value here.
int hexValue(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

std::optional<ElementColour> parseHex(std::string_view digits) {
  if (digits.size() != 3 && digits.size() != 4 && digits.size() != 6 && digits.size() != 8) return std::nullopt;
  for (char c : digits) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  const bool shortForm = digits.size() <= 4;
  const std::size_t count = shortForm ? digits.size() : digits.size() / 2;
  int bytes[4] = {0, 0, 0, 255};
  for (std::size_t i = 0; i < count; ++i) {
    // A short digit stands for itself twice: f is 15 x 17 = 255. In the long form 7c is 7 x 16 +
    // 12 = 124.
    bytes[i] = shortForm ? hexValue(digits[i]) * 17 : hexValue(digits[2 * i]) * 16 + hexValue(digits[2 * i + 1]);
  }
  return ElementColour{bytes[0], bytes[1], bytes[2], count == 4 ? bytes[3] / 255.0 : 1.0};
}

// The caller has checked the prefix, so the text is not empty and has an opening bracket.
std::optional<ElementColour> parseRgb(std::string_view text) {
  const std::size_t open = text.find('(');
  if (text.back() != ')') return std::nullopt;
  const std::string_view inside = text.substr(open + 1, text.size() - open - 2);
  if (inside.find(')') != std::string_view::npos) return std::nullopt;
  std::vector<std::string> tokens;
  std::string token;
  for (char c : inside) {
    // Commas, slashes and blanks separate alike, and empty tokens are dropped, so "1, 2 3 / 50%"
    // gives four values.
    if (c == ',' || c == '/' || std::isspace(static_cast<unsigned char>(c))) {
      if (!token.empty()) tokens.push_back(std::move(token));
      token.clear();
    } else {
      token += c;
    }
  }
  if (!token.empty()) tokens.push_back(std::move(token));
  if (tokens.size() != 3 && tokens.size() != 4) return std::nullopt;
  double values[4] = {0, 0, 0, 1};
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    char* end = nullptr;
    const double number = std::strtod(tokens[i].c_str(), &end);
    // A token must start with a number; "nan" would give a colour no channel can hold.
    if (end == tokens[i].c_str() || std::isnan(number)) return std::nullopt;
    const bool percent = tokens[i].back() == '%';
    if (i < 3) {
      // 20% becomes 51. The clamp brings 300 down to 255 and -5 up to 0, and handles infinities as
      // well.
      const double scaled = percent ? number * 2.55 : number;
      values[i] = std::round(std::clamp(scaled / 255, 0.0, 1.0) * 255);
    } else {
      values[i] = std::clamp(percent ? number / 100 : number, 0.0, 1.0);
    }
  }
  return ElementColour{core::saturatingCast<int>(values[0]), core::saturatingCast<int>(values[1]),
                       core::saturatingCast<int>(values[2]), values[3]};
}

}  // namespace

std::optional<ElementColour> parseElementColour(std::string_view input) {
  std::string lowered(input);
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  constexpr std::string_view blanks = " \t\n\r\f\v";
  const std::size_t first = lowered.find_first_not_of(blanks);
  if (first == std::string::npos) return std::nullopt;
  // A view into the local copy, valid until this function returns; the result holds numbers and no
  // text.
  const std::string_view text = std::string_view(lowered).substr(first, lowered.find_last_not_of(blanks) - first + 1);
  if (text.front() == '#') return parseHex(text.substr(1));
  if (text.starts_with("rgba(") || text.starts_with("rgb(")) return parseRgb(text);
  return std::nullopt;
}

PremultipliedColour premultipliedColour(std::string_view text, double factor) {
  const ElementColour colour = parseElementColour(text).value_or(ElementColour{});
  // The alpha also scales the three channels below: "#ff0000" at factor 0.5 gives 0.5, 0, 0, 0.5.
  const double k = colour.alpha * factor;
  return {float(colour.r / 255.0 * k), float(colour.g / 255.0 * k), float(colour.b / 255.0 * k), float(k)};
}

PremultipliedColour accentColour(double opacity, double factor) {
  return premultipliedColour(kAccentColour, opacity * factor);
}

PremultipliedColour mixedColour(std::string_view text, double t, double factor) {
  const ElementColour from = parseElementColour(text).value_or(ElementColour{});
  // Read without a check, so the accent constant must stay a form the parser accepts.
  const ElementColour to = *parseElementColour(kAccentColour);
  const double m = (from.alpha + (to.alpha - from.alpha) * t) * factor;
  // Blends the plain channels first and multiplies by the blended alpha last. From white at t =
  // 0.5, red is (255 + (124 - 255) x 0.5) / 255, about 0.74, times m.
  auto channel = [&](int a, int b) { return float((a + (b - a) * t) / 255 * m); };
  return {channel(from.r, to.r), channel(from.g, to.g), channel(from.b, to.b), float(m)};
}

}  // namespace tessaro::audio_engine::video
