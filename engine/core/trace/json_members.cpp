/*
 * Builds the inside of a JSON object by appending to a string the caller owns. Each member builder
 * first writes the separator and the name, then its value, and returns the same string so that
 * calls can be nested or continued.
 */
#include "engine/core/trace/json_members.h"

#include <bit>
#include <cstdio>

namespace tessaro::audio_engine::core {
namespace {

// The comma depends only on the text being non-empty, so the text must hold members alone: after
// an opening brace, a stray comma would follow. A null name becomes an empty one.
void appendName(std::string& text, const char* name) {
  if (!text.empty()) text.push_back(',');
  text.push_back('"');
  appendJsonEscaped(text, name != nullptr ? name : "");
  text.append("\":");
}

}  // namespace

void appendJsonEscaped(std::string& text, std::string_view value) {
  std::size_t plain = 0;  // start of the run of bytes copied as they are
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto byte = static_cast<unsigned char>(value[i]);
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    // Copies the pending plain run before the escape. For a"b the quote at index 1 flushes a, the
    // escape follows, and b goes out after the loop.
    text.append(value.substr(plain, i - plain));
    if (byte < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      const char escaped[6] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 15]};
      text.append(escaped, sizeof escaped);
    } else {
      text.push_back('\\');
      text.push_back(static_cast<char>(byte));
    }
    plain = i + 1;
  }
  text.append(value.substr(plain));
}

std::string jsonNumber(double value) {
  if ((std::bit_cast<std::uint64_t>(value) & 0x7FF0000000000000u) == 0x7FF0000000000000u) return "null";
  // The longest "%.9g" text, such as -1.23456789e-308, takes 16 characters and the terminator.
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
  appendJsonEscaped(text, value);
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
  text.append(rawJson);
  return text;
}

}  // namespace tessaro::audio_engine::core
