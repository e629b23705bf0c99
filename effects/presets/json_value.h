#pragma once
// The preset writer's own JSON tree and its text: numbers in their shortest form (independent of the
// locale), two-space indentation, short arrays and objects on one line and lines of at most 120 code
// points where the content allows.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tso {

struct JsonMember;

struct JsonValue {
  enum class Kind { Null, Boolean, Raw, String, Array, Object };

  Kind kind = Kind::Null;
  bool flag = false;
  std::string text;  // raw JSON text, or a string's unescaped UTF-8
  std::vector<JsonValue> items;
  std::vector<JsonMember> members;

  static JsonValue null();
  static JsonValue boolean(bool value);
  static JsonValue raw(std::string text);
  static JsonValue string(std::string text);
  static JsonValue array();
  static JsonValue object();
  // A float or double as the writer writes it: null for NaN and +inf, the string "-inf" for -inf.
  static JsonValue number(float value);
  static JsonValue numberDouble(double value);
  static JsonValue integer(std::int64_t value);

  // Appends without looking for an existing key.
  JsonValue& add(std::string key, JsonValue value);
  JsonValue& push(JsonValue value);
  bool isContainer() const { return kind == Kind::Array || kind == Kind::Object; }
};

struct JsonMember {
  std::string key;
  JsonValue value;
};

// Shortest text that reads back to the same float (finite values).
std::string formatFloat(float value);
// At most 9 significant digits (finite values).
std::string formatDouble(double value);
std::string quoteJson(std::string_view text);
// Code points: the bytes that are not UTF-8 continuation bytes.
std::size_t textWidth(std::string_view text);
std::string compactJson(const JsonValue& value);
std::string layoutJson(const JsonValue& value, const std::string& indent, std::size_t column,
                       std::optional<std::string_view> key, bool root);

}  // namespace tso
