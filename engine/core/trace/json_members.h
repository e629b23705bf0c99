#pragma once
// Builders of JSON object members ("name":value, comma-separated, without braces), the form in
// which trace events carry their arguments. Numbers are "%.9g", non-finite ones null.
#include <cstdint>
#include <string>
#include <string_view>

namespace tessaro::audio_engine::core {

// Each adds "," when the text is not empty, then "name": and the value; returns the text.
std::string& appendJsonNumber(std::string& text, const char* name, double value);
std::string& appendJsonString(std::string& text, const char* name, std::string_view value);
std::string& appendJsonInteger(std::string& text, const char* name, std::int64_t value);
// The value is raw JSON text, copied unchanged.
std::string& appendJsonMember(std::string& text, const char* name, std::string_view rawJson);

// Appends the value escaped as inside a JSON string: control bytes as \u00xx, quote and backslash
// after a backslash, every other byte (UTF-8 included) as it is.
void appendJsonEscaped(std::string& text, std::string_view value);

// The number's text alone: "%.9g", or null when it is infinite or NaN.
std::string jsonNumber(double value);

}  // namespace tessaro::audio_engine::core
