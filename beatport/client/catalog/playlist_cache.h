#pragma once
// The page cache of the user's playlists: one job per playlist id fetches the page asked for (with
// the playlist's stored ETag), then every other page, one request at a time, writing each body to a
// page file of the user's "pl" folder. Unchanged answers (304), transport failures and an offline
// user are answered from those files.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "beatport/client/core/client.h"
#include "beatport/client/http/http_client.h"
#include "beatport/client/store/data_store.h"
#include "beatport/client/store/etag_table.h"

namespace beatport {

class client_impl;

class PlaylistCache : public std::enable_shared_from_this<PlaylistCache> {
 public:
  // A 200 answer whose body is not JSON is fetched again at most this often before its waiters
  // hear HttpError.
  static constexpr int kPageAttempts = 3;
  // Pages of a job beyond this many are not fetched ahead.
  static constexpr std::int64_t kMaxKnownPages = 100000;

  static std::shared_ptr<PlaylistCache> create(client_impl& impl, std::shared_ptr<DataStore> etagStore, std::string folder);
  ~PlaylistCache();
  PlaylistCache(const PlaylistCache&) = delete;
  PlaylistCache& operator=(const PlaylistCache&) = delete;

  // Playlist id 0 is the list of the user's playlists.
  void requestPage(std::int64_t playlistId, std::int64_t page, client* owner, QueryCallback callback, void* user);

  std::string pageFile(std::int64_t playlistId, std::int64_t page) const;

 private:
  struct Waiter {
    client* owner = nullptr;
    QueryCallback callback = nullptr;
    void* user = nullptr;
  };
  struct Job {
    bool knowsPages = false;
    std::vector<bool> fetched;
    std::map<std::int64_t, std::vector<Waiter>> waiters;
    std::map<std::int64_t, int> unreadableAnswers;
  };
  struct JobRequest {
    bool stop = false;
    std::int64_t playlistId = 0;
    std::int64_t page = 0;
    Waiter waiter;
  };

  PlaylistCache(client_impl& impl, std::shared_ptr<DataStore> etagStore, std::string folder);
  void run();
  void fetch(std::int64_t playlistId, std::int64_t page);
  void onPage(std::int64_t playlistId, std::int64_t page, std::uint64_t requestId, Response& response);
  void answerFromFiles(Job& job, std::int64_t playlistId, QueryStatus fallback);
  bool storePage(Job& job, std::int64_t playlistId, std::int64_t page, std::uint64_t requestId, const Response& response);
  void finishJob(std::int64_t playlistId, std::int32_t code, const char* text, const JsonNode* json, std::uint64_t requestId);
  void removePageFiles(std::int64_t playlistId);

  client_impl& impl_;
  std::shared_ptr<ILogger> logger_;
  HttpClient& dispatcher_;
  std::string apiBaseUrl_;
  std::shared_ptr<DataStore> etagStore_;
  EtagTable etags_;
  std::string folder_;
  std::mutex queueMutex_;
  std::condition_variable wake_;
  std::deque<JobRequest> queue_;
  std::mutex jobMutex_;
  std::unordered_map<std::int64_t, Job> jobs_;
  std::thread worker_;
};

// The ETag of an answer's raw header lines, without the line end; empty when there is none.
std::string etagOf(const std::vector<std::string>& headers);

}  // namespace beatport
