// The streaming service's JSON answers: the client library's JSON reader and every reader of an
// answer (paging values, the account record, the listing history, ETags). A printed tree must read
// back, and its second printing must be a fixed point (doubles settle after one round).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "beatport/client/analytics/listing_history.h"
#include "beatport/client/catalog/page_info.h"
#include "beatport/client/catalog/playlist_cache.h"
#include "beatport/client/core/sign_in/account_record.h"
#include "beatport/client/json/json_node.h"

namespace beatport {
namespace {

std::string reprinted(const std::string& text, bool formatted) {
  const JsonDocument document = parseJson(text);
  if (!document) std::abort();  // a printed tree always reads back
  return printJson(*document.root(), formatted);
}

}  // namespace
}  // namespace beatport

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace beatport;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start + 1));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  etagOf(lines);
  const JsonDocument document = parseJson(text);
  if (!document) return 0;
  const JsonNode* root = document.root();
  readPageInfo(root, "https://api.example/v4");
  accountRecordFromAnswer(root);
  for (const char* url : {"/catalog/genres/5/tracks/", "<@base>/search/v1/all", "<@base>/search/v1/releases", "/search/v1/tracks"}) {
    analytics::classify(url, &text);
  }
  for (const bool formatted : {false, true}) {
    const std::string once = printJson(*root, formatted);
    const std::string twice = reprinted(once, formatted);
    if (reprinted(twice, formatted) != twice) std::abort();
  }
  return 0;
}
