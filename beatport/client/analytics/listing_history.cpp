/*
 * Turns answered requests into a searchable record of which listing contained which track. push
 * queues a URL with its body, and the worker thread in run takes the pairs in order, has classify
 * name the endpoint and gather the track ids, and appends the result to the shared history.
 * findTrackSource searches that history later. One mutex covers both the queue and the worker's
 * use of the history, so lookups and pushes wait while an answer is being classified.
 */
#include "beatport/client/analytics/listing_history.h"

#include <cstdlib>
#include <map>

#include "beatport/client/json/json_node.h"
#include "platform/os/threads/thread_priority.h"

namespace beatport::analytics {
namespace {

namespace os = tessaro::platform::os;

// Each key holds the whole "/catalog/<kind>/" prefix, so "/catalog/artists/5/tracks/" matches
// artists only and not tracks.
const std::map<std::string, std::int32_t>& catalogueTable() {
  static const std::map<std::string, std::int32_t> table = {
      {"/catalog/artists/", catalog_artists},   {"/catalog/charts/", catalog_charts},
      {"/catalog/genres/", catalog_genres},     {"/catalog/labels/", catalog_labels},
      {"/catalog/playlists/", catalog_playlists}, {"/catalog/releases/", catalog_releases},
      {"/catalog/search/", catalog_search},     {"/catalog/tracks/", catalog_tracks}};
  return table;
}

const std::map<std::string, std::int32_t>& searchTable() {
  static const std::map<std::string, std::int32_t> table = {
      {"/all", search_all}, {"/releases", search_releases}, {"/tracks", search_tracks}};
  return table;
}

// Splits the URL at slashes and spaces and returns the first piece that starts with a digit, after
// an optional sign. "/catalog/charts/123/tracks/" gives 123, "12?page=2" gives 12, and a piece
// such as "v4" is passed over. Without such a piece the result is -1.
std::int64_t firstNumber(const std::string& url) {
  std::size_t pos = 0;
  while (pos < url.size()) {
    while (pos < url.size() && (url[pos] == '/' || url[pos] == ' ')) ++pos;
    std::size_t end = pos;
    while (end < url.size() && url[end] != '/' && url[end] != ' ') ++end;
    const std::string piece = url.substr(pos, end - pos);
    std::size_t digit = 0;
    if (!piece.empty() && (piece[0] == '+' || piece[0] == '-')) digit = 1;
    if (digit < piece.size() && piece[digit] >= '0' && piece[digit] <= '9') return std::strtoll(piece.c_str(), nullptr, 10);
    pos = end;
  }
  return -1;
}

// A null list adds nothing, elements without the integer member are skipped, and the set drops
// duplicates.
void collect(const JsonNode* list, const char* member, std::set<std::int64_t>& ids) {
  if (list == nullptr) return;
  for (const JsonNode* element = list->child; element != nullptr; element = element->next) {
    if (const JsonNode* id = getIntegerMember(element, member)) ids.insert(id->integer);
  }
}

}  // namespace

const char* endpointName(std::int32_t value) noexcept {
  switch (value) {
    case catalog_artists: return "catalog_artists";
    case catalog_charts: return "catalog_charts";
    case catalog_genres: return "catalog_genres";
    case catalog_labels: return "catalog_labels";
    case catalog_playlists: return "catalog_playlists";
    case catalog_releases: return "catalog_releases";
    case catalog_search: return "catalog_search";
    case catalog_tracks: return "catalog_tracks";
    case curation_playlists: return "curation_playlists";
    case search_all: return "search_all";
    case search_tracks: return "search_tracks";
    case search_releases: return "search_releases";
    default: return "unknown";
  }
}

// A null body yields the endpoint and source id alone. The track ids stay empty too when the URL
// is no known listing or the body does not parse.
historyEntry classify(const std::string& url, const std::string* body) {
  historyEntry entry;
  entry.url = url;
  entry.endpoint = 0;
  entry.sourceId = 0;
  bool catalogue = false;
  // Tested before "/search/", because "/catalog/search/" contains both and belongs to the
  // catalogue.
  if (url.find("/catalog/") != std::string::npos) {
    catalogue = true;
    entry.sourceId = firstNumber(url);
    for (const auto& [key, value] : catalogueTable()) {
      if (url.find(key) != std::string::npos) {
        entry.endpoint = value;
        break;
      }
    }
  } else if (url.find("/curation/playlists") != std::string::npos) {
    catalogue = true;
    entry.sourceId = firstNumber(url);
    entry.endpoint = curation_playlists;
  } else if (url.find("/search/") != std::string::npos) {
    // The map iterates in key order, so "/all" is tried before "/releases" and "/tracks", and the
    // first hit wins.
    for (const auto& [key, value] : searchTable()) {
      if (url.find(key) != std::string::npos) {
        entry.endpoint = value;
        break;
      }
    }
  } else {
    entry.endpoint = unknown;
    entry.sourceId = -1;
  }
  if (body == nullptr) return entry;
  const bool searchListing = entry.endpoint == search_all || entry.endpoint == search_tracks || entry.endpoint == search_releases;
  if (!catalogue && !searchListing) return entry;
  const JsonDocument document = parseJson(*body);
  if (!document) return entry;
  const JsonNode* root = document.root();
  // The ids sit at a different depth in each kind of answer: results[].id for catalogue and
  // curation, tracks.data[].track_id for search_all, data[].track_id for search_tracks, and
  // data[].tracks[].track_id for search_releases.
  if (catalogue) {
    collect(getArrayMember(root, "results"), "id", entry.trackIds);
  } else if (entry.endpoint == search_all) {
    collect(getArrayMember(getObjectMember(root, "tracks"), "data"), "track_id", entry.trackIds);
  } else if (entry.endpoint == search_tracks) {
    collect(getArrayMember(root, "data"), "track_id", entry.trackIds);
  } else {
    if (const JsonNode* releases = getArrayMember(root, "data")) {
      for (const JsonNode* release = releases->child; release != nullptr; release = release->next) {
        collect(getArrayMember(release, "tracks"), "track_id", entry.trackIds);
      }
    }
  }
  return entry;
}

historyWorker::historyWorker(std::shared_ptr<history> shared) : history_(std::move(shared)) {}

historyWorker::~historyWorker() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Set under the mutex so that the worker cannot test the flag, miss the notification and then
    // sleep on.
    stop_.store(true);
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void historyWorker::push(std::string url, std::string body) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    queue_.emplace_back(std::move(url), std::move(body));
    while (queue_.size() > kMaxQueued) queue_.pop_front();
  }
  wake_.notify_all();
}

void historyWorker::start() {
  std::lock_guard<std::mutex> guard(mutex_);
  // A thread that has finished stays joinable until it is joined, so this worker starts at most
  // one thread, and none after the stop.
  if (thread_.joinable() || stop_.load()) return;
  thread_ = std::thread([this] { run(); });
}

void historyWorker::run() {
  try {
    os::setCurrentThreadPriority(os::ThreadPriority::belowNormal);
  } catch (const std::exception&) {
  }
  std::unique_lock<std::mutex> guard(mutex_);
  while (!stop_.load()) {
    // The wait is the only place where the loop releases the mutex. After a stop, an empty queue
    // ends the thread here; otherwise at most one more answer is classified and the rest is
    // discarded.
    wake_.wait(guard, [this] { return stop_.load() || !queue_.empty(); });
    if (queue_.empty()) return;
    std::pair<std::string, std::string> answer = std::move(queue_.front());
    queue_.pop_front();
    try {
      historyEntry entry = classify(answer.first, &answer.second);
      // Answers that listed no tracks are not kept, so they cannot push useful listings out of the
      // limited history.
      if (!entry.trackIds.empty()) {
        history_->entries.push_back(std::move(entry));
        while (history_->entries.size() > history::kMaxEntries) history_->entries.pop_front();
      }
    } catch (const std::exception&) {
      // An answer that cannot be classified is left out.
    }
  }
}

trackSource historyWorker::findTrackSource(std::int64_t trackId) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Searches from the oldest entry, so a track that appears in several listings is attributed to
  // the earliest one still kept. No match returns a source with found false.
  for (const historyEntry& entry : history_->entries) {
    if (entry.trackIds.count(trackId) != 0) return {entry.sourceId, entry.url, entry.endpoint, true};
  }
  return {};
}

}  // namespace beatport::analytics
