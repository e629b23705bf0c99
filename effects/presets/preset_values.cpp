/*
 * Turns single JSON values of a preset document into checked C++ values, or throws an error that
 * carries the value's document path. Numbers given as text pass isDecimalNumber before
 * decimalValue, which relies on the form accepted there. readPresetValue and readModulatorValue
 * share readValue; the family they hand it picks the exception type and whether a fraction may be
 * negative. Their result can still be infinite, so a caller has to apply its own range, as
 * checkParamValue does for parameters. No state is kept between calls; readTies changes the vector
 * it is given, while the other readers return their result.
 */
#include "effects/presets/preset_values.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "effects/foundation/text/outside_text.h"
#include "effects/presets/preset_error.h"

namespace tso {

namespace {

using detail::ParseError;
using detail::PresetError;

constexpr const char* kEllipsis = "\xE2\x80\xA6";  // U+2026
// This is 2^53 - 1, the end of the range in which a double holds whole numbers without gaps.
// readTies refuses a larger bitmask because its low bits could already be rounded.
constexpr double kMaxSafeInteger = 9007199254740991.0;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// One decimal number and nothing else: an optional sign, digits with at most one point (at least
// one digit) and, when allowed, an exponent.
bool isDecimalNumber(std::string_view text, std::string_view signs, bool exponent) {
  std::size_t i = 0;
  // The caller picks the signs: with "-" the text "+1" fails, and with an empty set a signed text
  // of either kind fails.
  if (i < text.size() && signs.find(text[i]) != std::string_view::npos) ++i;
  bool digits = false, point = false;
  for (; i < text.size(); ++i) {
    if (isDigit(text[i])) {
      digits = true;
    } else if (text[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  // Digits on one side of the point are enough, so ".5" and "5." pass, while "." and the empty
  // text fail here.
  if (!digits) return false;
  if (i < text.size() && exponent && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    bool exponentDigits = false;
    while (i < text.size() && isDigit(text[i])) {
      exponentDigits = true;
      ++i;
    }
    if (!exponentDigits) return false;
  }
  // A leftover character fails the text: in "1.2.3" the scan stops at the second point, and in
  // "1e3" it stops at the e when no exponent is allowed.
  return i == text.size();
}

// The value of a text that isDecimalNumber accepted; beyond the double range it is an infinity or 0.
double decimalValue(std::string_view text) {
  bool negative = false;
  // std::from_chars takes no leading plus, so the sign is cut off here and applied again at the
  // end.
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  (void)end;
  // from_chars leaves value unchanged when the number does not fit a double, so the sign of the
  // exponent decides: "1e-400" gives 0 and "1e400" gives infinity.
  if (error == std::errc::result_out_of_range) {
    const std::size_t e = text.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-';
    value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  }
  return negative ? -value : value;
}

std::string trimmed(const juce::var& value) { return toStdString(value.toString().trim()); }

std::string trimmedText(const std::string& text) { return toStdString(tessaro::requireUtf8Text(text, "A text").trim()); }

// Takes a boolean as 1 or 0, a finite JSON number, or a string with "-inf", a decimal or a
// fraction; the string " 3 / 4 " gives 0.75. No range is applied, and the string "1e400" comes
// back as infinity.
double readValue(const juce::var& value, const std::string& path, ValueFamily family) {
  if (value.isBool()) return bool(value) ? 1.0 : 0.0;
  if (isJsonNumber(value)) {
    const double x = double(value);
    if (!std::isfinite(x)) throwValueError(family, path, "expected a finite number");
    return x;
  }
  if (!value.isString()) throwValueError(family, path, "expected a number");
  const std::string text = trimmed(value);
  if (text == "-inf") return -std::numeric_limits<double>::infinity();
  const std::size_t slash = text.find('/');
  if (slash != std::string::npos) {
    const std::string numerator = trimmedText(text.substr(0, slash));
    const std::string denominator = trimmedText(text.substr(slash + 1));
    // "-1/4" is -0.25 in the document family and an error in the modulator family. The denominator
    // takes no sign in either, and neither part takes an exponent.
    const std::string_view signs = family == ValueFamily::Document ? "-" : "";
    if (isDecimalNumber(numerator, signs, false) && isDecimalNumber(denominator, "", false)) {
      const double below = decimalValue(denominator);
      // A zero denominator skips this return and reaches the error at the end, so "1/0" never
      // divides.
      if (below != 0.0) return decimalValue(numerator) / below;
    }
  } else if (isDecimalNumber(text, "+-", true)) {
    return decimalValue(text);
  }
  throwValueError(family, path, singleQuoted(text) + " is not a value (use a number, \"-inf\" or \"a/b\")");
}

std::string rangeText(double min, double max) { return formatNumber(min) + kEllipsis + formatNumber(max); }

}  // namespace

// Both paths throw, and the readers depend on it: after a failed check they go on as if the value
// were good, or end without a return.
void throwValueError(ValueFamily family, const std::string& path, const std::string& message) {
  if (family == ValueFamily::Modulator) throw ParseError(path, message);
  throw PresetError(path, message);
}

// Six significant digits are kept, so 0.123456789 shows as 0.123457. The longest such text, with
// sign and exponent, is far shorter than the buffer, so the error code needs no look.
std::string formatNumber(double x) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::general, 6);
  return std::string(buffer, result.ptr);
}

std::string keyPath(const std::string& path, std::string_view key) {
  if (path.empty()) return std::string(key);
  std::string out = path;
  out += '.';
  out += key;
  return out;
}

std::string indexPath(const std::string& path, std::size_t index) { return path + "[" + std::to_string(index) + "]"; }

std::string singleQuoted(std::string_view text) {
  std::string out = "'";
  out += text;
  out += "'";
  return out;
}

std::string joinNames(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += names[i];
  }
  return out;
}

std::string toStdString(const juce::String& text) { return text.toStdString(); }

// Booleans do not count as numbers here, so readFiniteNumber refuses true, while readValue tests
// for booleans first and takes them.
bool isJsonNumber(const juce::var& value) { return value.isInt() || value.isInt64() || value.isDouble(); }

// A true result means that getDynamicObject() is not null; readCurve relies on this when it
// dereferences the pointer after readObject.
bool isJsonObject(const juce::var& value) { return value.isObject() && !value.isArray() && value.getDynamicObject() != nullptr; }

const juce::var& readObject(const juce::var& value, const std::string& path, ValueFamily family) {
  if (!isJsonObject(value)) throwValueError(family, path, "expected an object");
  return value;
}

// The returned reference points into the given var, so that var has to stay alive and unchanged
// while the array is in use.
const juce::Array<juce::var>& readArray(const juce::var& value, const std::string& path) {
  if (!value.isArray()) throw PresetError(path, "expected an array");
  return *value.getArray();
}

std::string readString(const juce::var& value, const std::string& path, ValueFamily family) {
  if (!value.isString()) throwValueError(family, path, "expected a string");
  return toStdString(value.toString());
}

bool readBool(const juce::var& value, const std::string& path, ValueFamily family) {
  if (!value.isBool()) throwValueError(family, path, "expected true or false");
  return bool(value);
}

// Stricter than readValue: a string such as "1/2" is refused, because the value must be a JSON
// number.
double readFiniteNumber(const juce::var& value, const std::string& path) {
  if (!isJsonNumber(value)) throw PresetError(path, "expected a number");
  const double x = double(value);
  if (!std::isfinite(x)) throw PresetError(path, "expected a finite number");
  return x;
}

double readNumberInRange(const juce::var& value, const std::string& path, double min, double max) {
  const double x = readFiniteNumber(value, path);
  if (!(min <= x && x <= max)) throw PresetError(path, formatNumber(x) + " is outside " + rangeText(min, max));
  return x;
}

double readPresetValue(const juce::var& value, const std::string& path) {
  return readValue(value, path, ValueFamily::Document);
}

double readModulatorValue(const juce::var& value, const std::string& path) {
  return readValue(value, path, ValueFamily::Modulator);
}

// The range is that of the float limits, so the value is compared as the float it becomes: a limit
// such as 0.05 is then reachable as written.
float checkParamValue(double value, const ParamSpec& spec, const std::string& path, ValueFamily family) {
  // "-inf" means silence for a decibel parameter and becomes its lowest value. For other kinds it
  // goes on to the range error.
  if (value == -std::numeric_limits<double>::infinity() && spec.kind == ParamKind::Decibels) return spec.minValue;
  // The float nearest to 0.05 is about 0.0500000007, so the double 0.05 would fall just below a
  // minimum of 0.05f if it were compared unconverted.
  const float f = float(value);
  // The test on f catches a double such as 1e300, which overflows to an infinite float. Both
  // limits belong to the range.
  if (std::isfinite(value) && std::isfinite(f) && spec.minValue <= f && f <= spec.maxValue) return f;
  std::string message = formatNumber(value) + " is outside " + rangeText(spec.minValue, spec.maxValue);
  if (!spec.unit.empty()) {
    message += ' ';
    message += spec.unit;
  }
  throwValueError(family, path, message);
}

std::string readId(const juce::var& value, const std::string& path, ValueFamily family) {
  const std::string text = readString(value, path, family);
  // The length is in bytes, which for a valid id equals its characters, since the loop admits
  // ASCII alone. The text is not trimmed, so a space at either end makes the id invalid.
  bool valid = !text.empty() && text.size() <= 64;
  for (char c : text)
    valid = valid && (isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-');
  if (!valid) throwValueError(family, path, singleQuoted(text) + " is not a valid id (1-64 of A-Z a-z 0-9 _ -)");
  return text;
}

void checkKeys(const juce::var& object, const std::string& path, std::initializer_list<std::string_view> allowed) {
  juce::DynamicObject* members = object.getDynamicObject();
  // A value that is not an object passes without an error, so its type has to be checked
  // separately; readCurve calls readObject first.
  if (members == nullptr) return;
  for (const juce::NamedValueSet::NamedValue& member : members->getProperties()) {
    const std::string key = toStdString(member.name.toString());
    bool known = false;
    for (std::string_view name : allowed) known = known || name == key;
    if (known) continue;
    std::string list;
    for (std::string_view name : allowed) {
      if (!list.empty()) list += ", ";
      list += name;
    }
    throw PresetError(keyPath(path, key), "unknown field (allowed: " + list + ")");
  }
}

std::int32_t readEnum(const juce::var& value, const std::string& path, std::span<const EnumName> table,
                      ValueFamily family) {
  const std::string text = readString(value, path, family);
  std::int32_t position = 0;
  for (const EnumName& entry : table) {
    // The match is exact in case and spacing, which is why the curve readers hand in text they
    // have already trimmed.
    if (entry.name == text) return family == ValueFamily::Document ? entry.value : position;
    ++position;
  }
  std::vector<std::string> names;
  for (const EnumName& entry : table) names.emplace_back(entry.name);
  throwValueError(family, path, "unknown value " + singleQuoted(text) + " (expected " + joinNames(names) + ")");
}

namespace {

// The position of a row must equal its value: readCurve gets the value from readEnum and
// readModulatorCurve gets the position, and both cast it to CurveKind. "log" gives 2 either way; a
// moved row would make the two readers disagree.
constexpr EnumName kCurveNames[] = {
    {"lin", 0}, {"exp", 1}, {"log", 2}, {"sCurve", 3}};

// The exponent text of "pow(...)", or false when the text is not of that form.
bool powText(const std::string& text, std::string& exponent) {
  // The shortest match is "pow()", whose empty exponent the callers refuse through
  // isDecimalNumber. When the form does not match, exponent stays untouched.
  if (text.size() < 5 || text.compare(0, 4, "pow(") != 0 || text.back() != ')') return false;
  exponent = trimmedText(text.substr(4, text.size() - 5));
  return true;
}

}  // namespace

Curve readCurve(const juce::var& value, const std::string& path) {
  Curve curve;
  if (value.isString()) {
    const std::string text = trimmed(value);
    std::string exponent;
    if (powText(text, exponent)) {
      // "pow(0.5)" reads, but "pow(-2)" and "pow(1e2)" fail, since neither a sign nor an exponent
      // is allowed.
      if (!isDecimalNumber(exponent, "", false)) throw PresetError(path, "expected pow(<exponent>)");
      curve.kind = CurveKind::Pow;
      curve.exponent = float(decimalValue(exponent));
    } else {
      curve.kind = CurveKind(readEnum(juce::var(juce::String(text)), path, kCurveNames));
    }
  } else {
    readObject(value, path);
    juce::DynamicObject& object = *value.getDynamicObject();
    // An object with both keys comes this way, and checkKeys then reports "table" as the unknown
    // field.
    if (object.hasProperty("pow")) {
      checkKeys(value, path, {"pow"});
      curve.kind = CurveKind::Pow;
      // The limits 0.01 and 100 hold for the object form alone; "pow(250)" as text is accepted,
      // and curveJson in the writer uses that for exponents outside them.
      curve.exponent = float(readNumberInRange(object.getProperty("pow"), path + ".pow", 0.01, 100.0));
    } else if (object.hasProperty("table")) {
      checkKeys(value, path, {"table"});
      curve.kind = CurveKind::Table;
      const std::string tablePath = path + ".table";
      const juce::Array<juce::var>& points = readArray(object.getProperty("table"), tablePath);
      if (points.size() < 2 || points.size() > 16) throw PresetError(tablePath, "expected 2\xE2\x80\x93" "16 points [x, y]");
      for (int i = 0; i < points.size(); ++i) {
        const std::string pointPath = indexPath(tablePath, std::size_t(i));
        const juce::Array<juce::var>& pair = readArray(points[i], pointPath);
        if (pair.size() != 2 || !isJsonNumber(pair[0]) || !isJsonNumber(pair[1]))
          throw PresetError(pointPath, "expected [x, y]");
        CurvePoint point;
        point.x = float(readNumberInRange(pair[0], pointPath, 0.0, 1.0));
        point.y = float(readNumberInRange(pair[1], pointPath, 0.0, 1.0));
        // The comparison uses the stored floats, so two inputs that round to the same float are
        // refused as well. The finished table is strictly ascending in x: 0, 0.5, 0.5 fails at its
        // third point.
        if (!curve.points.empty() && !(point.x > curve.points.back().x)) throw PresetError(pointPath, "x values must increase");
        curve.points.push_back(point);
      }
    } else {
      throw PresetError(path, "expected \"lin\", \"exp\", \"log\", \"sCurve\", {\"pow\": n} or {\"table\": [...]}");
    }
  }
  // Catches "pow(0)" and a text so small that it became 0 as a float.
  if (curve.kind == CurveKind::Pow && !(curve.exponent > 0.0f)) throw PresetError(path, "the pow exponent must be > 0");
  return curve;
}

Curve readModulatorCurve(const juce::var& value, const std::string& path) {
  Curve curve;
  if (value.isString()) {
    const std::string text = trimmed(value);
    std::string exponent;
    if (powText(text, exponent)) {
      // A malformed exponent is turned into 0, so it fails the same test as "pow(0)" and shares
      // its message.
      const double x = isDecimalNumber(exponent, "", false) ? decimalValue(exponent) : 0.0;
      if (!(x > 0.0)) throw ParseError(path, "expected pow(<exponent > 0>)");
      curve.kind = CurveKind::Pow;
      curve.exponent = float(x);
    } else {
      curve.kind = CurveKind(readEnum(juce::var(juce::String(text)), path, kCurveNames, ValueFamily::Modulator));
    }
    return curve;
  }
  juce::DynamicObject* object = isJsonObject(value) ? value.getDynamicObject() : nullptr;
  // "pow" must be the sole key. An object with "table" or with a further key ends in the general
  // error below, as modulator curves have no table form.
  if (object != nullptr && object->getProperties().size() == 1 && object->hasProperty("pow")) {
    const std::string powPath = path + ".pow";
    // The value notation applies here, so {"pow": "1/2"} gives 0.5, whereas readCurve insists on a
    // JSON number.
    const double x = readModulatorValue(object->getProperty("pow"), powPath);
    if (!(x >= 0.01 && x <= 100.0)) throw ParseError(powPath, formatNumber(x) + " is outside " + rangeText(0.01, 100.0));
    curve.kind = CurveKind::Pow;
    curve.exponent = float(x);
    return curve;
  }
  throw ParseError(path, "expected \"lin\", \"exp\", \"log\", \"sCurve\", \"pow(n)\" or {\"pow\": n}");
}

// levels and ties grow together and have equal length on return. "x_x." gives the levels 1, 1, 0
// and the ties true, false, false, because '_' marks the step before it and adds none.
StepPattern readStepLevels(const juce::var& value, const std::string& path) {
  StepPattern pattern;
  std::size_t steps = 0;
  if (value.isString()) {
    const juce::String text = value.toString();
    for (juce::juce_wchar c : text) {
      if (c == ' ') continue;
      if (c == 'x' || c == 'X' || c == '.' || c == '-') {
        // Past 64 steps the pattern fails anyway; the rest is only checked.
        if (++steps <= 65) {
          pattern.levels.push_back(c == 'x' || c == 'X' ? 1.0f : 0.0f);
          pattern.ties.push_back(false);
        }
      } else if (c == '_') {
        if (steps == 0) throw ParseError(path, "'_' (tie) must follow a step");
        // From the 66th step on nothing is stored, so a tie found there must not land on the 65th.
        if (steps <= 65) pattern.ties.back() = true;
      } else {
        juce::String character;
        character += c;
        throw ParseError(path, "unexpected " + singleQuoted(toStdString(character)) + " (use x = on, . = off, _ = tie)");
      }
    }
  } else if (value.isArray()) {
    const juce::Array<juce::var>& items = *value.getArray();
    for (int k = 0; k < items.size(); ++k) {
      const std::string itemPath = indexPath(path, std::size_t(k));
      const double level = readModulatorValue(items[k], itemPath);
      if (!(level >= 0.0 && level <= 1.0)) throw ParseError(itemPath, formatNumber(level) + " is outside " + rangeText(0.0, 1.0));
      if (++steps <= 65) {
        pattern.levels.push_back(float(level));
        pattern.ties.push_back(false);
      }
    }
  } else {
    throw ParseError(path, "expected an array of levels 0\xE2\x80\x93" "1 or a string such as \"x_x.x.\"");
  }
  // Checking after the loops means that a bad character late in an overlong pattern is reported
  // before the length is. An empty string or array arrives here with 0 steps.
  if (steps < 1 || steps > 64) throw ParseError(path, "expected 1\xE2\x80\x93" "64 steps");
  return pattern;
}

// The vector must come in with one entry per step, since its size bounds the indices. Entries are
// set and never cleared, so ties that are already there remain.
void readTies(const juce::var& value, const std::string& path, std::vector<bool>& ties) {
  const std::size_t count = ties.size();
  const char* general = "expected a bitmask (integer) or an array of step indices";
  if (isJsonNumber(value)) {
    std::uint64_t mask = 0;
    if (value.isInt() || value.isInt64()) {
      const std::int64_t whole = static_cast<juce::int64>(value);
      if (whole < 0 || double(whole) > kMaxSafeInteger) throw ParseError(path, general);
      mask = std::uint64_t(whole);
    } else {
      // A whole number may also arrive as a double, for instance when it is written 5.0.
      const double x = double(value);
      if (!(x >= 0.0 && x <= kMaxSafeInteger) || !isWholeNumber(x)) throw ParseError(path, general);
      mask = std::uint64_t(x);
    }
    // Bit i belongs to step i: with 3 steps the mask 5 ties steps 0 and 2, while 8 is an error
    // because bit 3 has no step. The tests against 64 keep both shifts within the width of the
    // mask, as a longer shift is undefined.
    for (std::size_t i = 0; i < count && i < 64; ++i)
      if ((mask >> i) & 1u) ties[i] = true;
    if (count < 64 && (mask >> count) != 0) throw ParseError(path, "tie bit beyond the last step");
    return;
  }
  if (!value.isArray()) throw ParseError(path, general);
  const juce::Array<juce::var>& items = *value.getArray();
  for (int k = 0; k < items.size(); ++k) {
    const std::string itemPath = indexPath(path, std::size_t(k));
    const double x = readModulatorValue(items[k], itemPath);
    // Infinities and fractions are refused before the cast below, which then sees an index from 0
    // to count - 1. The string "4/2" counts as index 2.
    if (!isWholeNumber(x) || x < 0.0 || x >= double(count))
      throw ParseError(itemPath, formatNumber(x) + " is not a step index 0" + kEllipsis + std::to_string(count - 1));
    ties[std::size_t(x)] = true;
  }
}

std::pair<float, float> readZone(const juce::var& value, const std::string& path) {
  const juce::Array<juce::var>& pair = readArray(value, path);
  if (pair.size() != 2) throw PresetError(path, "expected [start, end]");
  const double start = readNumberInRange(pair[0], path + "[0]", 0.0, 1.0);
  const double end = readNumberInRange(pair[1], path + "[1]", 0.0, 1.0);
  // A descending zone such as [0.8, 0.2] passes and keeps its order; just equal ends are refused.
  if (start == end) throw PresetError(path, "start and end must differ");
  return {float(start), float(end)};
}

// floor of infinity equals infinity, so without the finite test an infinite value would count as
// whole.
bool isWholeNumber(double x) { return std::isfinite(x) && std::floor(x) == x; }

std::string valueLabel(const juce::var& value) {
  if (value.isString()) return toStdString(value.toString());
  if (value.isBool()) return bool(value) ? "1" : "0";
  return formatNumber(double(value));
}

// An empty result marks a plain number, which can be written again from its value. Other values
// come back as compact JSON with their quotes, so the string 1/4 is returned as "1/4" including
// the quote marks.
std::string sourceText(const juce::var& value) {
  if (isJsonNumber(value)) return {};
  return toStdString(juce::JSON::toString(value, true));
}

}  // namespace tso
