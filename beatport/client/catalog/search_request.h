#pragma once
// Building catalogue requests: search by type, and the rule that keeps the bearer token on the
// service's own origins.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "beatport/client/http/http_client.h"
#include "beatport/client/http/request.h"

namespace beatport {

// "tracks", "releases", "artists", "labels", "charts", "all"; null for other types.
const char* searchTypeName(std::int32_t type) noexcept;

// GET "<@base>/search/v1/<type>" with "q", "count" and the extra parameters in key order. Throws
// std::runtime_error "Unknown search type: '<type>'".
std::unique_ptr<request> makeSearchRequest(std::int32_t type, const std::string& text, std::uint32_t count,
                                           const std::map<std::string, std::string>& extra);

// Throws std::runtime_error "Invalid page." for a URL on plain http or off the origins that receive
// the bearer token.
void checkQueryUrl(const HttpClient& dispatcher, const std::string& url);

}  // namespace beatport
