#include "effects/presets/json_text_guard.h"

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "common/utf8/append_utf8.h"
#include "effects/foundation/text/canonical_utf8.h"

namespace tso {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The parser's own idea of white space between a minus sign and its digits.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view stripLeadingZeros(std::string_view digits) {
  std::size_t i = 0;
  while (i + 1 < digits.size() && digits[i] == '0') ++i;
  return digits.substr(i);
}

// Whether the digits' value exceeds the largest 64-bit signed integer.
bool beyondInt64(std::string_view digits) {
  digits = stripLeadingZeros(digits);
  constexpr std::string_view kMax = "9223372036854775807";
  if (digits.size() != kMax.size()) return digits.size() > kMax.size();
  return digits > kMax;
}

// Exponents beyond this give an infinity or 0 in any case, and stay far from the parser's int range.
constexpr std::int64_t kExponentCap = 99999;

// Copies one number literal starting at text[i] (a digit) to out and returns the index after it.
std::size_t copyNumber(std::string_view text, std::size_t i, std::string& out) {
  const std::size_t intStart = i;
  while (i < text.size() && isDigit(text[i])) ++i;
  const std::string_view intDigits = text.substr(intStart, i - intStart);
  std::string_view fraction;
  if (i < text.size() && text[i] == '.') {
    const std::size_t start = ++i;
    while (i < text.size() && isDigit(text[i])) ++i;
    fraction = text.substr(start, i - start);
  }
  const bool hasPoint = intStart + intDigits.size() < i;
  bool hasExponent = false;
  bool exponentNegative = false;
  std::string_view exponentDigits;
  std::size_t exponentEnd = i;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) exponentNegative = text[j++] == '-';
    const std::size_t start = j;
    while (j < text.size() && isDigit(text[j])) ++j;
    if (j > start) {
      hasExponent = true;
      exponentDigits = text.substr(start, j - start);
      exponentEnd = j;
    }
  }
  const std::string_view significant = stripLeadingZeros(exponentDigits);
  const bool exponentTooLong = hasExponent && significant.size() > 5;
  const bool integerTooLong = beyondInt64(intDigits);
  if (!integerTooLong && !exponentTooLong) {
    out.append(text.substr(intStart, exponentEnd - intStart));
    return exponentEnd;
  }
  std::int64_t exponent = 0;
  if (hasExponent) {
    exponent = exponentTooLong ? kExponentCap : std::stoll(std::string(significant));
    if (exponentNegative) exponent = -exponent;
  }
  if (integerTooLong) {
    // d.ddd...e(exponent + digits - 1): the same decimal value, with one digit before the point.
    const std::string_view digits = stripLeadingZeros(intDigits);
    out += digits[0];
    out += '.';
    out.append(digits.substr(1));
    out.append(fraction);
    exponent += std::int64_t(digits.size()) - 1;
  } else {
    out.append(intDigits);
    if (hasPoint) {
      out += '.';
      out.append(fraction);
    }
  }
  out += 'e';
  out += std::to_string(exponent);
  return exponentEnd;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of "\uXXXX" at text[i] (the backslash), or -1.
long escapeAt(std::string_view text, std::size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  long value = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const int digit = hexValue(text[k]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}


}  // namespace

JsonGuard guardJsonText(std::string_view text, std::string& out, int maxDepth, JsonMemberLimits members) {
  out.clear();
  if (!tessaro::isCanonicalUtf8(text)) return JsonGuard::NotUtf8;
  out.reserve(text.size() + 16);
  // The members of each open object so far, -1 for an open array. A member is what the parser
  // takes at a colon outside strings, named by the string before it.
  std::vector<std::int64_t> open;
  std::unordered_set<std::string_view> names;
  std::string_view lastString;
  int depth = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      // A string, copied whole; an escape takes the next character with it.
      const std::size_t start = i;
      out += c;
      ++i;
      while (i < text.size()) {
        // The parser turns each escaped UTF-16 unit into UTF-8 of its own, which breaks a surrogate
        // pair into two invalid sequences: a pair becomes its character, a lone surrogate is refused.
        const long unit = escapeAt(text, i);
        if (unit >= 0xD800 && unit <= 0xDFFF) {
          const long low = escapeAt(text, i + 6);
          if (unit > 0xDBFF || low < 0xDC00 || low > 0xDFFF) return JsonGuard::NotUtf8;
          tessaro::utf8::append(out, std::uint32_t(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
          i += 12;
          continue;
        }
        const char s = text[i++];
        out += s;
        if (s == '\\') {
          if (i < text.size()) out += text[i++];
        } else if (s == c) {
          break;
        }
      }
      lastString = text.substr(start, i - start);
      continue;
    }
    if (c == '{' || c == '[') {
      if (++depth > maxDepth) return JsonGuard::TooDeep;
      open.push_back(c == '{' ? 0 : -1);
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
      open.pop_back();
    } else if (c == ':' && !open.empty() && open.back() >= 0) {
      if (std::uint64_t(++open.back()) > members.perObject) return JsonGuard::TooManyMembers;
      const bool namesBounded = members.names < std::numeric_limits<std::size_t>::max();
      if (namesBounded && names.insert(lastString).second && names.size() > members.names)
        return JsonGuard::TooManyNames;
    }
    if (isDigit(c)) {
      i = copyNumber(text, i, out);
      continue;
    }
    out += c;
    ++i;
    if (c == '-') {
      // The parser takes whatever follows a minus sign (after blanks) as its first digit; a zero in
      // front of anything else makes that a plain syntax error instead of a wrapped value.
      while (i < text.size() && isBlank(text[i])) out += text[i++];
      if (i < text.size() && isDigit(text[i]))
        i = copyNumber(text, i, out);
      else
        out += '0';
    }
  }
  return JsonGuard::Ok;
}

}  // namespace tso
