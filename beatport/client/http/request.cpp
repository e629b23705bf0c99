/*
 * Copies requests, looks up their form fields and turns name/value lists into the encoded text of
 * a query or form.
 */
#include "beatport/client/http/request.h"

namespace beatport {

request::request(std::string url) : url(std::move(url)) {}

// The first field with the name wins; the comparison is exact, case included.
std::optional<std::string> request::formValue(const std::string& name) const {
  for (const auto& [key, value] : form) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::unique_ptr<request> request::clone(std::optional<std::string> newUrl) const {
  auto copy = std::make_unique<request>(*this);
  if (newUrl) copy->url = std::move(*newUrl);
  return copy;
}

std::string percentEncode(std::string_view text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '-' ||
        byte == '.' || byte == '_' || byte == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      // High half first, then low: 0xE9 gives E and 9, so "%E9"; the unsigned byte keeps the shift
      // from going negative.
      out.push_back(digits[byte >> 4]);
      out.push_back(digits[byte & 0x0F]);
    }
  }
  return out;
}

std::string encodePairs(const NameValueList& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Empty only before the first pair, since even a pair of empty texts leaves "=".
    if (!out.empty()) out.push_back('&');
    out += percentEncode(name);
    out.push_back('=');
    out += percentEncode(value);
  }
  return out;
}

}  // namespace beatport
