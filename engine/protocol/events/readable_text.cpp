/*
 * Repairs a JSON text in two passes. The first sends the raw bytes through eventText as one JSON
 * string and parses that back, which leaves valid UTF-8. The second walks the result once, with a
 * flag for being inside a string, and copies, escapes or replaces one piece at a time. Faults of
 * structure, such as a missing brace, stay and still fail in the parser.
 */
#include "engine/protocol/events/readable_text.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/protocol/events/event_text.h"

namespace tessaro::audio_engine::host {
namespace {

// The six characters of the escape, not the encoded character, so it takes the place of another
// escape one for one.
constexpr std::string_view kReplacementEscape = "\\ufffd";

// The code unit of a "\uXXXX" escape at the place, or none.
std::optional<std::uint32_t> unicodeEscapeAt(std::string_view text, std::size_t at) {
  // The length test comes first, so a place near or past the end gives none instead of reading
  // outside the text.
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  std::uint32_t unit = 0;
  const char* digits = text.data() + at + 2;
  const auto [end, error] = std::from_chars(digits, digits + 4, unit, 16);
  if (error != std::errc() || end != digits + 4) return std::nullopt;
  return unit;
}

// "\u00XX" for a control character.
std::string controlEscape(char c) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  const auto code = static_cast<unsigned char>(c);
  return std::string("\\u00") + kDigits[code >> 4] + kDigits[code & 0xF];
}

bool isHighSurrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string withUnreadableTextReplaced(const std::string& raw) {
  // The bytes are replaced as every event text replaces them, and read back as text.
  const std::string text = nlohmann::json::parse(eventText(nlohmann::json(raw))).get<std::string>();
  std::string readable;
  readable.reserve(text.size());
  bool inString = false;
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    // A quote seen here opens or closes a string, because an escaped quote is consumed together
    // with its backslash in the last branch.
    if (c == '"') {
      inString = !inString;
      readable.push_back(c);
      ++at;
    } else if (inString && static_cast<unsigned char>(c) < 0x20) {
      readable.append(controlEscape(c));
      ++at;
    } else if (!inString || c != '\\') {
      readable.push_back(c);
      ++at;
    } else if (const std::optional<std::uint32_t> unit = unicodeEscapeAt(text, at)) {
      const std::optional<std::uint32_t> next = unicodeEscapeAt(text, at + 6);
      if (isHighSurrogate(*unit) && next && isLowSurrogate(*next)) {
        readable.append(text, at, 12);
        at += 12;
      } else {
        readable.append(isHighSurrogate(*unit) || isLowSurrogate(*unit) ? kReplacementEscape
                                                                        : std::string_view(text).substr(at, 6));
        at += 6;
      }
    } else {
      // Any other escape: the backslash and the character it escapes.
      readable.append(text, at, 2);
      // For a lone backslash at the very end, append copies that one character and this step moves
      // past the size, which ends the loop.
      at += 2;
    }
  }
  return readable;
}

}  // namespace tessaro::audio_engine::host
