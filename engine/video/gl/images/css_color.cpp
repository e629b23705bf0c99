/*
 * Turns a CSS colour string into channels from 0 to 255 and an alpha from 0 to 1, or into nothing
 * when it cannot be read. parseCssColor lower-cases and trims the text, so the helpers deal with
 * lowercase only, and then takes one route: hex digits, the word transparent, a function call or
 * the name table. Function arguments pass through splitArguments and readValue into Value records,
 * which fromRgb or fromHsl converts. Both converters index the first three values unchecked and
 * rely on the count test made before them.
 */
#include "engine/video/gl/images/css_color.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/core/math/checked_conversions.h"

namespace tessaro::audio_engine::video {
namespace {

// One row of the name table, with rgb packed as 0xRRGGBB. The binary search in parseCssColor
// depends on the rows' byte order, so a new name has to go in at its sorted place.
struct NamedColor {
  std::string_view name;
  std::uint32_t rgb;
};

// CSS Color Level 4's named colours, sorted by the bytes of their names.
constexpr std::array<NamedColor, 148> kNamedColors = {{
    {"aliceblue", 0xF0F8FF},
    {"antiquewhite", 0xFAEBD7},
    {"aqua", 0x00FFFF},
    {"aquamarine", 0x7FFFD4},
    {"azure", 0xF0FFFF},
    {"beige", 0xF5F5DC},
    {"bisque", 0xFFE4C4},
    {"black", 0x000000},
    {"blanchedalmond", 0xFFEBCD},
    {"blue", 0x0000FF},
    {"blueviolet", 0x8A2BE2},
    {"brown", 0xA52A2A},
    {"burlywood", 0xDEB887},
    {"cadetblue", 0x5F9EA0},
    {"chartreuse", 0x7FFF00},
    {"chocolate", 0xD2691E},
    {"coral", 0xFF7F50},
    {"cornflowerblue", 0x6495ED},
    {"cornsilk", 0xFFF8DC},
    {"crimson", 0xDC143C},
    {"cyan", 0x00FFFF},
    {"darkblue", 0x00008B},
    {"darkcyan", 0x008B8B},
    {"darkgoldenrod", 0xB8860B},
    {"darkgray", 0xA9A9A9},
    {"darkgreen", 0x006400},
    {"darkgrey", 0xA9A9A9},
    {"darkkhaki", 0xBDB76B},
    {"darkmagenta", 0x8B008B},
    {"darkolivegreen", 0x556B2F},
    {"darkorange", 0xFF8C00},
    {"darkorchid", 0x9932CC},
    {"darkred", 0x8B0000},
    {"darksalmon", 0xE9967A},
    {"darkseagreen", 0x8FBC8F},
    {"darkslateblue", 0x483D8B},
    {"darkslategray", 0x2F4F4F},
    {"darkslategrey", 0x2F4F4F},
    {"darkturquoise", 0x00CED1},
    {"darkviolet", 0x9400D3},
    {"deeppink", 0xFF1493},
    {"deepskyblue", 0x00BFFF},
    {"dimgray", 0x696969},
    {"dimgrey", 0x696969},
    {"dodgerblue", 0x1E90FF},
    {"firebrick", 0xB22222},
    {"floralwhite", 0xFFFAF0},
    {"forestgreen", 0x228B22},
    {"fuchsia", 0xFF00FF},
    {"gainsboro", 0xDCDCDC},
    {"ghostwhite", 0xF8F8FF},
    {"gold", 0xFFD700},
    {"goldenrod", 0xDAA520},
    {"gray", 0x808080},
    {"green", 0x008000},
    {"greenyellow", 0xADFF2F},
    {"grey", 0x808080},
    {"honeydew", 0xF0FFF0},
    {"hotpink", 0xFF69B4},
    {"indianred", 0xCD5C5C},
    {"indigo", 0x4B0082},
    {"ivory", 0xFFFFF0},
    {"khaki", 0xF0E68C},
    {"lavender", 0xE6E6FA},
    {"lavenderblush", 0xFFF0F5},
    {"lawngreen", 0x7CFC00},
    {"lemonchiffon", 0xFFFACD},
    {"lightblue", 0xADD8E6},
    {"lightcoral", 0xF08080},
    {"lightcyan", 0xE0FFFF},
    {"lightgoldenrodyellow", 0xFAFAD2},
    {"lightgray", 0xD3D3D3},
    {"lightgreen", 0x90EE90},
    {"lightgrey", 0xD3D3D3},
    {"lightpink", 0xFFB6C1},
    {"lightsalmon", 0xFFA07A},
    {"lightseagreen", 0x20B2AA},
    {"lightskyblue", 0x87CEFA},
    {"lightslategray", 0x778899},
    {"lightslategrey", 0x778899},
    {"lightsteelblue", 0xB0C4DE},
    {"lightyellow", 0xFFFFE0},
    {"lime", 0x00FF00},
    {"limegreen", 0x32CD32},
    {"linen", 0xFAF0E6},
    {"magenta", 0xFF00FF},
    {"maroon", 0x800000},
    {"mediumaquamarine", 0x66CDAA},
    {"mediumblue", 0x0000CD},
    {"mediumorchid", 0xBA55D3},
    {"mediumpurple", 0x9370DB},
    {"mediumseagreen", 0x3CB371},
    {"mediumslateblue", 0x7B68EE},
    {"mediumspringgreen", 0x00FA9A},
    {"mediumturquoise", 0x48D1CC},
    {"mediumvioletred", 0xC71585},
    {"midnightblue", 0x191970},
    {"mintcream", 0xF5FFFA},
    {"mistyrose", 0xFFE4E1},
    {"moccasin", 0xFFE4B5},
    {"navajowhite", 0xFFDEAD},
    {"navy", 0x000080},
    {"oldlace", 0xFDF5E6},
    {"olive", 0x808000},
    {"olivedrab", 0x6B8E23},
    {"orange", 0xFFA500},
    {"orangered", 0xFF4500},
    {"orchid", 0xDA70D6},
    {"palegoldenrod", 0xEEE8AA},
    {"palegreen", 0x98FB98},
    {"paleturquoise", 0xAFEEEE},
    {"palevioletred", 0xDB7093},
    {"papayawhip", 0xFFEFD5},
    {"peachpuff", 0xFFDAB9},
    {"peru", 0xCD853F},
    {"pink", 0xFFC0CB},
    {"plum", 0xDDA0DD},
    {"powderblue", 0xB0E0E6},
    {"purple", 0x800080},
    {"rebeccapurple", 0x663399},
    {"red", 0xFF0000},
    {"rosybrown", 0xBC8F8F},
    {"royalblue", 0x4169E1},
    {"saddlebrown", 0x8B4513},
    {"salmon", 0xFA8072},
    {"sandybrown", 0xF4A460},
    {"seagreen", 0x2E8B57},
    {"seashell", 0xFFF5EE},
    {"sienna", 0xA0522D},
    {"silver", 0xC0C0C0},
    {"skyblue", 0x87CEEB},
    {"slateblue", 0x6A5ACD},
    {"slategray", 0x708090},
    {"slategrey", 0x708090},
    {"snow", 0xFFFAFA},
    {"springgreen", 0x00FF7F},
    {"steelblue", 0x4682B4},
    {"tan", 0xD2B48C},
    {"teal", 0x008080},
    {"thistle", 0xD8BFD8},
    {"tomato", 0xFF6347},
    {"turquoise", 0x40E0D0},
    {"violet", 0xEE82EE},
    {"wheat", 0xF5DEB3},
    {"white", 0xFFFFFF},
    {"whitesmoke", 0xF5F5F5},
    {"yellow", 0xFFFF00},
    {"yellowgreen", 0x9ACD32},
}};

// A parsed argument that remembers its % sign, because the scale depends on the use: 50% means
// 127.5 for an rgb channel but 0.5 for alpha.
struct Value {
  double number = 0;
  bool percent = false;
};

// Expects a checked, lowercase hex digit: 'f' gives 15, but 'F' would give -17.
int hexDigit(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

std::string_view strip(std::string_view text, std::string_view characters) {
  const auto first = text.find_first_not_of(characters);
  // Text made only of strippable characters ends here; otherwise substr would be called with npos
  // and throw.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(characters);
  return text.substr(first, last - first + 1);
}

std::optional<Value> readValue(std::string_view piece) {
  Value value;
  if (piece.ends_with('%')) {
    piece.remove_suffix(1);
    value.percent = true;
  } else if (piece.size() > 3 && piece.ends_with("deg")) {
    piece.remove_suffix(3);
  }
  const std::string text(piece);
  // A lone "%" arrives here empty. strtod would consume nothing, the end test below would still
  // match, and it would pass as 0.
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  value.number = std::strtod(text.c_str(), &end);
  // The number must use up the whole piece, so "12px" is refused.
  if (end != text.c_str() + text.size()) return std::nullopt;
  // strtod also reads "nan", which no clamp or rounding below can turn into a channel.
  if (std::isnan(value.number)) return std::nullopt;
  return value;
}

std::optional<std::vector<Value>> splitArguments(std::string_view arguments) {
  std::vector<std::string_view> pieces;
  // One comma anywhere makes the whole list comma-separated; a slash then no longer separates, so
  // "1, 2, 3 / 0.5" fails in readValue.
  const bool commas = arguments.find(',') != std::string_view::npos;
  const std::string_view separators = commas ? "," : " /";
  std::size_t start = 0;
  while (true) {
    const std::size_t end = arguments.find_first_of(separators, start);
    pieces.push_back(arguments.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::vector<Value> values;
  for (std::string_view piece : pieces) {
    piece = strip(piece, " ");
    if (piece.empty()) {
      // An empty piece between commas is an error, as in "1,,2". In the space form it is normal:
      // "1 2 3 / 0.5" yields two empty pieces around the slash, which are skipped.
      if (commas) return std::nullopt;
      continue;
    }
    auto value = readValue(piece);
    if (!value) return std::nullopt;
    values.push_back(*value);
  }
  return values;
}

std::int32_t channel(double value) {
  // Clamps before rounding, so -5 gives 0, 300 gives 255 and 127.5 gives 128.
  return core::saturatingCast<std::int32_t>(std::round(std::clamp(value, 0.0, 255.0)));
}

double alphaOf(const std::vector<Value>& values) {
  // A colour with three arguments is opaque.
  if (values.size() < 4) return 1;
  const Value& alpha = values[3];
  return std::clamp(alpha.percent ? alpha.number / 100 : alpha.number, 0.0, 1.0);
}

CssColor fromRgb(const std::vector<Value>& values) {
  // Each channel is scaled by its own sign: 20% becomes 51, while a plain 20 stays 20.
  auto scaled = [&](std::size_t i) { return values[i].percent ? values[i].number / 100 * 255 : values[i].number; };
  return {channel(scaled(0)), channel(scaled(1)), channel(scaled(2)), alphaOf(values)};
}

CssColor fromHsl(const std::vector<Value>& values) {
  // fmod keeps the sign of its input, so the second round brings negative angles into range: -90
  // becomes 270, and 360 becomes 0.
  const double hue = std::fmod(std::fmod(values[0].number, 360) + 360, 360);
  const double saturation = std::clamp(values[1].number / 100, 0.0, 1.0);
  const double lightness = std::clamp(values[2].number / 100, 0.0, 1.0);
  // The furthest a channel can move from the lightness; it shrinks to 0 at black and at white.
  const double a = saturation * std::min(lightness, 1 - lightness);
  // The offsets 0, 8 and 4 select red, green and blue. For hsl(120, 100%, 50%), a is 0.5 and k is
  // 4, 0 and 8, which gives 0, 1 and 0: pure green.
  auto f = [&](double n) {
    const double k = std::fmod(n + hue / 30, 12);
    return lightness - a * std::max(-1.0, std::min({k - 3, 9 - k, 1.0}));
  };
  return {channel(f(0) * 255), channel(f(8) * 255), channel(f(4) * 255), alphaOf(values)};
}

std::optional<CssColor> parseHex(std::string_view text) {
  // The lengths include the '#', so they stand for 3, 4, 6 or 8 digits.
  if (text.size() != 4 && text.size() != 5 && text.size() != 7 && text.size() != 9) return std::nullopt;
  for (char c : text.substr(1)) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  std::array<int, 4> parts{0, 0, 0, 255};
  const bool shortForm = text.size() <= 5;
  const std::size_t count = shortForm ? text.size() - 1 : (text.size() - 1) / 2;
  for (std::size_t i = 0; i < count; ++i) {
    // Multiplying by 17 doubles a digit: "8" becomes 136, the same as "88". In the long form "8f"
    // becomes 8 * 16 + 15 = 143.
    parts[i] = shortForm ? hexDigit(text[1 + i]) * 17 : hexDigit(text[1 + 2 * i]) * 16 + hexDigit(text[2 + 2 * i]);
  }
  return CssColor{parts[0], parts[1], parts[2], count == 4 ? parts[3] / 255.0 : 1.0};
}

}  // namespace

std::optional<CssColor> parseCssColor(std::string_view input) {
  std::string lowered(input);
  // The cast to unsigned char is required because tolower is undefined for negative values, which
  // bytes above 127 can be.
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string_view text = strip(lowered, " \t\n");
  if (text.empty()) return std::nullopt;
  if (text.front() == '#') return parseHex(text);
  if (text == "transparent") return CssColor{0, 0, 0, 0};

  const std::size_t open = text.find('(');
  // Without the closing parenthesis the text falls through to the name search, which finds no
  // match.
  if (open != std::string_view::npos && text.back() == ')') {
    const std::string_view function = text.substr(0, open);
    // Takes what lies between the parentheses: "rgb(1,2,3)" has 10 characters and open is 3, so 5
    // characters remain.
    auto values = splitArguments(text.substr(open + 1, text.size() - open - 2));
    if (!values || values->size() < 3 || values->size() > 4) return std::nullopt;
    if (function == "rgb" || function == "rgba") return fromRgb(*values);
    if (function == "hsl" || function == "hsla") return fromHsl(*values);
    return std::nullopt;
  }

  const auto found = std::lower_bound(kNamedColors.begin(), kNamedColors.end(), text,
                                      [](const NamedColor& row, std::string_view name) { return row.name < name; });
  // lower_bound stops at the first name not below the text, so "blu" lands on "blue" and needs
  // this equality test.
  if (found == kNamedColors.end() || found->name != text) return std::nullopt;
  // Unpacks the channels from the high byte down: 0xFF7F50 gives 255, 127 and 80.
  return CssColor{static_cast<std::int32_t>(found->rgb >> 16), static_cast<std::int32_t>((found->rgb >> 8) & 0xFF),
                  static_cast<std::int32_t>(found->rgb & 0xFF), 1.0};
}

}  // namespace tessaro::audio_engine::video
