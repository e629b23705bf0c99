#pragma once
// The paging values of one answer: its links with the service prefix removed, the counts and the
// page position.
#include <cstdint>
#include <optional>
#include <string>

#include "beatport/client/json/json_node.h"

namespace beatport {

struct PageInfo {
  std::optional<std::string> next;
  std::optional<std::string> previous;
  std::int32_t count = 0;
  std::int32_t onPage = 0;
  std::int32_t page = 0;
  std::int32_t pages = 0;
};

PageInfo readPageInfo(const JsonNode* root, const std::string& apiBaseUrl);

// A link with the API base URL (or the base URL without its first 8 characters) removed from its front.
std::string withoutServicePrefix(const std::string& link, const std::string& apiBaseUrl);

}  // namespace beatport
