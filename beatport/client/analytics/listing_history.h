#pragma once
// The memory of catalogue answers: which tracks each catalogue, curation or search answer listed,
// so that a track added to a playlist can be reported with the listing it came from. A worker
// thread classifies the answers that the request dispatcher hands it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "beatport/client/http/http_client.h"

namespace beatport::analytics {

enum endpoint : std::int32_t {
  catalog_artists = 0,
  catalog_charts = 1,
  catalog_genres = 2,
  catalog_labels = 3,
  catalog_playlists = 4,
  catalog_releases = 5,
  catalog_search = 6,
  catalog_tracks = 7,
  curation_playlists = 8,
  search_all = 9,
  search_tracks = 10,
  search_releases = 11,
  unknown = 12,
};

const char* endpointName(std::int32_t value) noexcept;

struct historyEntry {
  std::int32_t endpoint = unknown;
  std::string url;
  std::int64_t sourceId = -1;
  std::set<std::int64_t> trackIds;
};

struct trackSource {
  std::int64_t sourceId = -1;
  std::string url;
  std::int32_t endpoint = unknown;
  bool found = false;
};

// The listings in the order they arrived, the oldest dropped beyond kMaxEntries.
class history {
 public:
  static constexpr std::size_t kMaxEntries = 1000;
  std::list<historyEntry> entries;
};

// Classifies a URL and, with its body, lists the tracks of the answer.
historyEntry classify(const std::string& url, const std::string* body);

class historyWorker : public ResponseSink {
 public:
  // Answers waiting beyond this many are dropped, oldest first.
  static constexpr std::size_t kMaxQueued = 256;

  explicit historyWorker(std::shared_ptr<history> shared);
  ~historyWorker() override;

  void push(std::string url, std::string body) override;
  // Starts the thread unless it runs.
  void start();
  trackSource findTrackSource(std::int64_t trackId);

 private:
  void run();

  std::shared_ptr<history> history_;
  std::deque<std::pair<std::string, std::string>> queue_;
  std::mutex mutex_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::condition_variable wake_;
};

}  // namespace beatport::analytics
