#include "beatport/client/catalog/page_info.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace beatport {
namespace {

std::int32_t clampToInt(long long value) {
  return static_cast<std::int32_t>(std::clamp<long long>(value, std::numeric_limits<std::int32_t>::min(),
                                                         std::numeric_limits<std::int32_t>::max()));
}

std::int32_t leadingNumber(const std::string& text) { return clampToInt(std::strtoll(text.c_str(), nullptr, 10)); }

}  // namespace

std::string withoutServicePrefix(const std::string& link, const std::string& apiBaseUrl) {
  const std::string prefix = apiBaseUrl.substr(0, 64);
  const std::string head = link.substr(0, 128);
  if (link.size() < prefix.size()) return link;
  if (head.compare(0, prefix.size(), prefix) == 0) return link.substr(prefix.size());
  if (prefix.size() > 8) {
    const std::string shortened = prefix.substr(8);
    if (head.compare(0, shortened.size(), shortened) == 0) return link.substr(shortened.size());
  }
  return link;
}

PageInfo readPageInfo(const JsonNode* root, const std::string& apiBaseUrl) {
  PageInfo info;
  if (const JsonNode* next = getStringMember(root, "next")) info.next = withoutServicePrefix(next->text, apiBaseUrl);
  if (const JsonNode* previous = getStringMember(root, "previous")) {
    info.previous = withoutServicePrefix(previous->text, apiBaseUrl);
  }
  const JsonNode* count = getIntegerMember(root, "count");
  const JsonNode* perPage = getIntegerMember(root, "per_page");
  if (count != nullptr && perPage != nullptr) {
    info.count = clampToInt(count->integer);
    info.onPage = clampToInt(std::min(perPage->integer, count->integer));
  }
  if (const JsonNode* page = getStringMember(root, "page")) {
    const std::size_t slash = page->text.find('/');
    info.page = leadingNumber(page->text.substr(0, slash));
    info.pages = slash == std::string::npos ? 0 : leadingNumber(page->text.substr(slash + 1));
  }
  if (info.pages == 0 && perPage != nullptr && perPage->integer != 0) {
    const long long perPageCount = perPage->integer;
    const long long quotient = perPageCount > 0 ? (static_cast<long long>(info.count) + perPageCount - 1) / perPageCount : 0;
    info.pages = quotient > std::numeric_limits<std::int32_t>::max() || quotient < 0 ? 0 : static_cast<std::int32_t>(quotient);
  }
  return info;
}

}  // namespace beatport
