/*
 * Builds search requests from a numeric type and vets query URLs before they are sent. Bad input
 * is reported by throwing, so the caller gets neither a request nor a callback.
 */
#include "beatport/client/catalog/search_request.h"

#include <fmt/format.h>

#include <cctype>
#include <stdexcept>

namespace beatport {

const char* searchTypeName(std::int32_t type) noexcept {
  switch (type) {
    case 0: return "tracks";
    case 1: return "releases";
    case 2: return "artists";
    case 3: return "labels";
    case 4: return "charts";
    case 5: return "all";
    default: return nullptr;
  }
}

std::unique_ptr<request> makeSearchRequest(std::int32_t type, const std::string& text, std::uint32_t count,
                                           const std::map<std::string, std::string>& extra) {
  // Type 0 gives "<@base>/search/v1/tracks"; type 6 has no name and throws before a request is
  // made.
  const char* name = searchTypeName(type);
  if (name == nullptr) throw std::runtime_error(fmt::format("Unknown search type: '{}'", type));
  auto item = std::make_unique<request>(fmt::format("<@base>/search/v1/{}", name));
  item->addQuery("q", text);
  item->addQuery("count", std::to_string(count));
  for (const auto& [key, value] : extra) item->addQuery(key, value);
  return item;
}

void checkQueryUrl(const HttpClient& dispatcher, const std::string& url) {
  std::string scheme = url.substr(0, 5);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto resolved = dispatcher.resolve(url);
  if (scheme == "http:" || (resolved && !dispatcher.isAuthorizedUrl(*resolved))) throw std::runtime_error("Invalid page.");
}

}  // namespace beatport
