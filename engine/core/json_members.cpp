/*
 * Builds the members of a JSON object by appending to the caller's string, whose emptiness is the
 * only state: an empty text gets no comma before the next member. The caller therefore adds the
 * braces afterwards, as an opening brace already in the text would draw a comma before the first
 * name.
 */
#include "engine/core/json_members.h"

#include <bit>
#include <cstdio>

namespace tessaro::audio_engine::core {
namespace {

// Control bytes as \u00XX, quote and backslash escaped, every other byte (UTF-8 included) as is.
void appendEscaped(std::string& text, std::string_view value) {
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      text.append(escaped);
    } else {
      if (c == '"' || c == '\\') text.push_back('\\');
      text.push_back(c);
    }
  }
}

void appendName(std::string& text, const char* name) {
  if (!text.empty()) text.push_back(',');
  text.push_back('"');
  appendEscaped(text, name != nullptr ? name : "");
  text.append("\":");
}

}  // namespace

std::string jsonNumber(double value) {
  // All exponent bits set means an infinity or NaN, which JSON cannot express.
  if ((std::bit_cast<std::uint64_t>(value) & 0x7FF0000000000000u) == 0x7FF0000000000000u) return "null";
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.9g", value);
  return buffer;
}

std::string& appendJsonNumber(std::string& text, const char* name, double value) {
  appendName(text, name);
  text.append(jsonNumber(value));
  return text;
}

std::string& appendJsonString(std::string& text, const char* name, std::string_view value) {
  appendName(text, name);
  text.push_back('"');
  appendEscaped(text, value);
  text.push_back('"');
  return text;
}

std::string& appendJsonInteger(std::string& text, const char* name, std::int64_t value) {
  appendName(text, name);
  text.append(std::to_string(value));
  return text;
}

std::string& appendJsonMember(std::string& text, const char* name, std::string_view rawJson) {
  appendName(text, name);
  // Copied without escaping, so rawJson must already be one complete JSON value, such as an object
  // or array.
  text.append(rawJson);
  return text;
}

}  // namespace tessaro::audio_engine::core
