/*
 * Builds a JSON tree in memory and turns it into text. The factory functions set a node's kind and
 * the field that kind uses; numbers become Raw nodes whose digits are fixed at creation, so the
 * text functions copy them unchanged. compactJson writes a subtree on one line. layoutJson tries
 * that form first unless the container must be broken open, and otherwise calls itself for each
 * entry with a deeper indent.
 */
#include "effects/presets/json_value.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace tso {

namespace {

constexpr std::size_t kLineWidth = 120;

// The precision counts digits after the point. Callers here ask for 16 at most, so the longest
// text, with sign and three-digit exponent, is 24 characters and the buffer cannot run out.
std::string scientific(double value, int precision) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, precision);
  return std::string(buffer, result.ptr);
}

// T decides what counts as equal: a text is read as the type it must restore. A text outside T's
// range leaves 0, which never matches the callers' nonzero value, so they go on to more digits.
// For the largest float, 3.403e+38 is such a text.
template <typename T>
T readBack(const std::string& text) {
  T value{};
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// Lays out "-d.ddde±x" as the writer writes numbers: plain digits where the exponent allows,
// exponent form below 1e-6 and above 1e20.
std::string layoutNumber(const std::string& printed) {
  std::size_t i = 0;
  const bool negative = printed[0] == '-';
  if (negative) ++i;
  std::string digits;
  while (i < printed.size() && printed[i] != 'e') {
    if (printed[i] != '.') digits += printed[i];
    ++i;
  }
  // stoi accepts the sign and leading zero of an exponent such as "+02".
  const int exponent = std::stoi(printed.substr(i + 1));
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int n = int(digits.size());
  std::string out = negative ? "-" : "";
  // From here on the value is digits[0].digits[1...] times ten to the exponent, with n digits and
  // no trailing zeros.
  if (exponent < -6 || exponent > 20) {
    out += digits[0];
    if (n > 1) out += "." + digits.substr(1);
    out += exponent > 0 ? "e+" : "e-";
    out += std::to_string(std::abs(exponent));
  } else if (exponent >= n - 1) {
    // 1.5e+03 has the digits 15 and n = 2, so two zeros follow: 1500.
    out += digits + std::string(std::size_t(exponent - n + 1), '0');
  } else if (exponent >= 0) {
    // 1.234e+01 puts the point after two digits: 12.34.
    out += digits.substr(0, std::size_t(exponent + 1)) + "." + digits.substr(std::size_t(exponent + 1));
  } else {
    // 2.5e-03 needs two zeros after the point: 0.0025.
    out += "0." + std::string(std::size_t(-exponent - 1), '0') + digits;
  }
  return out;
}

// Arrays under these keys are broken open even where they would fit on one line. An empty one
// still prints as [], because layoutJson returns before it asks.
bool isForcedArrayKey(std::string_view key) {
  for (std::string_view forced : {"controls", "mappings", "modulators", "chain", "nodes", "bands", "branches"})
    if (key == forced) return true;
  return false;
}

// Looks at direct members only; empty lists do not count.
bool hasChildList(const JsonValue& object) {
  for (const JsonMember& member : object.members)
    if ((member.key == "nodes" || member.key == "bands" || member.key == "branches") &&
        member.value.kind == JsonValue::Kind::Array && !member.value.items.empty())
      return true;
  return false;
}

}  // namespace

JsonValue JsonValue::null() { return JsonValue(); }

JsonValue JsonValue::boolean(bool value) {
  JsonValue v;
  v.kind = Kind::Boolean;
  v.flag = value;
  return v;
}

JsonValue JsonValue::raw(std::string text) {
  JsonValue v;
  v.kind = Kind::Raw;
  v.text = std::move(text);
  return v;
}

JsonValue JsonValue::string(std::string text) {
  JsonValue v;
  v.kind = Kind::String;
  v.text = std::move(text);
  return v;
}

JsonValue JsonValue::array() {
  JsonValue v;
  v.kind = Kind::Array;
  return v;
}

JsonValue JsonValue::object() {
  JsonValue v;
  v.kind = Kind::Object;
  return v;
}

JsonValue JsonValue::number(float value) {
  if (std::isnan(value) || value == INFINITY) return null();
  if (value == -INFINITY) return string("-inf");
  return raw(formatFloat(value));
}

JsonValue JsonValue::numberDouble(double value) {
  if (std::isnan(value) || value == INFINITY) return null();
  if (value == -INFINITY) return string("-inf");
  return raw(formatDouble(value));
}

// Goes straight to decimal text, so integers beyond 2^53 keep all their digits.
JsonValue JsonValue::integer(std::int64_t value) { return raw(std::to_string(value)); }

// The reference lasts only until the next add to the same object, since a growing vector moves its
// elements. Finish filling a child before adding its sibling.
JsonValue& JsonValue::add(std::string key, JsonValue value) {
  members.push_back({std::move(key), std::move(value)});
  return members.back().value;
}

JsonValue& JsonValue::push(JsonValue value) {
  items.push_back(std::move(value));
  return items.back();
}

// Zero of either sign becomes "0". Otherwise digits are added until the text reads back as the
// same float, which nine always achieve. 0.1f widened to double is 0.10000000149..., yet one digit
// is enough, so it prints as 0.1.
std::string formatFloat(float value) {
  if (value == 0.0f) return "0";
  std::string printed;
  for (int p = 1; p <= 9; ++p) {
    printed = scientific(double(value), p - 1);
    if (readBack<float>(printed) == value) break;
  }
  return layoutNumber(printed);
}

// Rounds to nine digits first, then finds the shortest text for the rounded value, so the result
// may read back as a slightly different double: 0.30000000000000004 prints as 0.3.
std::string formatDouble(double value) {
  if (value == 0.0) return "0";
  const double rounded = readBack<double>(scientific(value, 8));
  std::string printed;
  for (int p = 1; p <= 17; ++p) {
    printed = scientific(rounded, p - 1);
    if (readBack<double>(printed) == rounded) break;
  }
  return layoutNumber(printed);
}

std::string quoteJson(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass the control
    // character test below; the unsigned copy prevents that.
    const unsigned char byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (byte < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(byte));
          out += escape;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::size_t textWidth(std::string_view text) {
  std::size_t width = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
  return width;
}

std::string compactJson(const JsonValue& value) {
  switch (value.kind) {
    case JsonValue::Kind::Null:
      return "null";
    case JsonValue::Kind::Boolean:
      return value.flag ? "true" : "false";
    case JsonValue::Kind::Raw:
      return value.text;
    case JsonValue::Kind::String:
      return quoteJson(value.text);
    case JsonValue::Kind::Array: {
      std::string out = "[";
      for (std::size_t i = 0; i < value.items.size(); ++i) out += (i > 0 ? ", " : "") + compactJson(value.items[i]);
      return out + "]";
    }
    case JsonValue::Kind::Object: {
      std::string out = "{";
      for (std::size_t i = 0; i < value.members.size(); ++i)
        out += (i > 0 ? ", " : "") + quoteJson(value.members[i].key) + ": " + compactJson(value.members[i].value);
      return out + "}";
    }
  }
  return "null";
}

// `column` is where the value starts on its line, after the indent and any key. The first line is
// returned without its indent, which the caller has already written.
std::string layoutJson(const JsonValue& value, const std::string& indent, std::size_t column,
                       std::optional<std::string_view> key, bool root) {
  const bool isArray = value.kind == JsonValue::Kind::Array;
  if (!value.isContainer() || (isArray ? value.items.empty() : value.members.empty())) return compactJson(value);
  const bool forced = root || (key && *key == "rack") || (isArray && key && isForcedArrayKey(*key)) ||
                      (!isArray && hasChildList(value));
  if (!forced) {
    const std::string compact = compactJson(value);
    if (column + textWidth(compact) <= kLineWidth) return compact;
  }
  const std::string inner = indent + "  ";
  const std::size_t innerWidth = textWidth(inner);
  std::vector<std::string> entries;
  // A container holding another container gets one entry per line; one holding only scalars is
  // packed, several entries to a line.
  bool nested = false;
  if (isArray) {
    for (const JsonValue& item : value.items) {
      nested = nested || item.isContainer();
      entries.push_back(layoutJson(item, inner, innerWidth, std::nullopt, false));
    }
  } else {
    for (const JsonMember& member : value.members) {
      nested = nested || member.value.isContainer();
      const std::string prefix = quoteJson(member.key) + ": ";
      entries.push_back(prefix + layoutJson(member.value, inner, textWidth(prefix) + innerWidth, member.key, false));
    }
  }
  std::string lines;
  if (forced || nested) {
    for (std::size_t i = 0; i < entries.size(); ++i) lines += (i > 0 ? ",\n" : "") + inner + entries[i];
  } else {
    std::string line;
    // The 2 is the ", " before the entry and the 1 a comma that may end the line. With an indent
    // of 4 and a line of 100, an entry of 13 makes exactly 120 and fits; one of 14 starts a new
    // line. An entry too long for any line stands alone, uncut.
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i == 0) {
        line = entries[i];
      } else if (textWidth(line) + 2 + textWidth(entries[i]) + innerWidth + 1 <= kLineWidth) {
        line += ", " + entries[i];
      } else {
        lines += inner + line + ",\n";
        line = entries[i];
      }
    }
    lines += inner + line;
  }
  const char* open = isArray ? "[" : "{";
  const char* close = isArray ? "]" : "}";
  return std::string(open) + "\n" + lines + "\n" + indent + close;
}

}  // namespace tso
