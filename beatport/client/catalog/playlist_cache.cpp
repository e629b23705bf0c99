#include "beatport/client/catalog/playlist_cache.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <regex>

#include "beatport/client/catalog/page_info.h"
#include "beatport/client/core/impl/client_impl.h"
#include "beatport/client/core/support/file_system.h"
#include "platform/os/threads/thread_priority.h"

namespace beatport {
namespace {

namespace os = tessaro::platform::os;

constexpr const char* kResource = "playlist";

QueryStatus resultOfStatus(std::int32_t status) {
  if (status == 5 || status == 6 || status == 7) return QueryStatus::Offline;
  if (status >= 200 && status <= 206) return QueryStatus::Success;
  if (status == 304) return QueryStatus::NotModified;
  if (status == 400) return QueryStatus::BadRequest;
  if (status == 403) return QueryStatus::Forbidden;
  if (status == 404) return QueryStatus::NotFound;
  return QueryStatus::HttpError;
}

const char* orNull(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }

}  // namespace

std::string etagOf(const std::vector<std::string>& headers) {
  for (const std::string& line : headers) {
    if (line.find("ETag") == std::string::npos) continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) return {};
    std::size_t start = colon + 1;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
    std::string value = line.substr(start);
    while (!value.empty()) {
      const auto last = static_cast<unsigned char>(value.back());
      if (std::isalnum(last) || last == '"') break;
      value.pop_back();
    }
    return value;
  }
  return {};
}

std::shared_ptr<PlaylistCache> PlaylistCache::create(client_impl& impl, std::shared_ptr<DataStore> etagStore, std::string folder) {
  std::shared_ptr<PlaylistCache> cache(new PlaylistCache(impl, std::move(etagStore), std::move(folder)));
  cache->worker_ = std::thread([raw = cache.get()] { raw->run(); });
  return cache;
}

PlaylistCache::PlaylistCache(client_impl& impl, std::shared_ptr<DataStore> etagStore, std::string folder)
    : impl_(impl),
      logger_(impl.logger),
      dispatcher_(*impl.dispatcher),
      apiBaseUrl_(impl.config.getString(kApiUrl)),
      etagStore_(std::move(etagStore)),
      etags_(*etagStore_),
      folder_(std::move(folder)) {}

PlaylistCache::~PlaylistCache() {
  {
    std::lock_guard<std::mutex> guard(queueMutex_);
    queue_.clear();
    JobRequest stop;
    stop.stop = true;
    queue_.push_back(stop);
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

std::string PlaylistCache::pageFile(std::int64_t playlistId, std::int64_t page) const {
  return fmt::format("{}/{}.{}.txt", folder_, playlistId, page);
}

void PlaylistCache::requestPage(std::int64_t playlistId, std::int64_t page, client* owner, QueryCallback callback, void* user) {
  {
    std::lock_guard<std::mutex> guard(queueMutex_);
    JobRequest item;
    item.playlistId = playlistId;
    item.page = page;
    item.waiter = {owner, callback, user};
    queue_.push_back(item);
  }
  wake_.notify_all();
}

void PlaylistCache::run() {
  try {
    os::setCurrentThreadPriority(os::ThreadPriority::belowNormal);
  } catch (const std::exception&) {
  }
  while (true) {
    JobRequest item;
    {
      std::unique_lock<std::mutex> guard(queueMutex_);
      wake_.wait(guard, [this] { return !queue_.empty(); });
      item = queue_.front();
      queue_.pop_front();
    }
    if (item.stop) return;
    std::lock_guard<std::mutex> guard(jobMutex_);
    const auto [entry, created] = jobs_.try_emplace(item.playlistId);
    // Every read of a page is answered, also one that arrives while the page is being fetched.
    entry->second.waiters[item.page].push_back(item.waiter);
    if (created) fetch(item.playlistId, item.page);
  }
}

void PlaylistCache::fetch(std::int64_t playlistId, std::int64_t page) {
  const auto found = jobs_.find(playlistId);
  if (found == jobs_.end()) {
    logger_->error("No job for playlist {}", playlistId);
    return;
  }
  Job& job = found->second;
  if (impl_.state() == userState::Offline) {
    answerFromFiles(job, playlistId, QueryStatus::Offline);
    finishJob(playlistId, toInt(QueryStatus::Offline), "", nullptr, 0);
    return;
  }
  std::optional<std::string> etag;
  if (!job.knowsPages) etag = etags_.find(playlistId, kResource);
  auto item = std::make_unique<request>(playlistId == 0 ? std::string("/my/playlists/")
                                                        : fmt::format("/my/playlists/{}/tracks/", playlistId));
  item->addQuery("page", std::to_string(page));
  item->addQuery("per_page", "20");
  if (playlistId != 0 && etag && !etag->empty()) item->addHeader("If-None-Match", *etag);
  const auto requestId = reinterpret_cast<std::uint64_t>(item.get());
  std::weak_ptr<PlaylistCache> self = weak_from_this();
  const bool sent = dispatcher_.send(std::move(item), [self, playlistId, page, requestId](request&, Response& response) {
    if (auto cache = self.lock()) cache->onPage(playlistId, page, requestId, response);
  });
  if (!sent) {
    answerFromFiles(job, playlistId, QueryStatus::CantConnect);
    finishJob(playlistId, toInt(QueryStatus::CantConnect), "", nullptr, 0);
  }
}

void PlaylistCache::onPage(std::int64_t playlistId, std::int64_t page, std::uint64_t requestId, Response& response) {
  std::lock_guard<std::mutex> guard(jobMutex_);
  const auto found = jobs_.find(playlistId);
  if (found == jobs_.end()) return;
  Job& job = found->second;
  if (response.status < 100 || response.status == 304) {
    answerFromFiles(job, playlistId, QueryStatus::CantConnect);
  } else if (response.status == 200) {
    if (!storePage(job, playlistId, page, requestId, response)) {
      if (++job.unreadableAnswers[page] >= kPageAttempts) {
        // A page that keeps arriving as something other than JSON ends its waiters' wait.
        for (const Waiter& waiter : job.waiters[page]) {
          waiter.callback(waiter.owner, waiter.user, requestId, toInt(QueryStatus::HttpError), response.body.c_str(), nullptr,
                          nullptr, nullptr, 0, 0, 0, 0);
        }
        job.waiters.erase(page);
        if (page >= 1 && static_cast<std::size_t>(page) <= job.fetched.size()) job.fetched[static_cast<std::size_t>(page - 1)] = true;
      }
    }
  } else {
    logger_->error("Failed to get playlist {} page {}: {}", playlistId, page, response.statusText);
  }
  if (response.status == 200) {
    std::int64_t next = 0;
    if (!job.waiters.empty()) {
      next = job.waiters.begin()->first;
    } else {
      for (std::size_t i = 0; i < job.fetched.size(); ++i) {
        if (!job.fetched[i]) {
          next = static_cast<std::int64_t>(i) + 1;
          break;
        }
      }
    }
    if (next != 0) {
      fetch(playlistId, next);
      return;
    }
  }
  const std::string etag = etagOf(response.headers);
  if (!etag.empty()) etags_.store(playlistId, kResource, etag);
  const QueryStatus result = resultOfStatus(response.status);
  const JsonDocument document = parseJson(response.body);
  finishJob(playlistId, toInt(result), response.body.c_str(), document.root(), requestId);
}

void PlaylistCache::answerFromFiles(Job& job, std::int64_t playlistId, QueryStatus fallback) {
  for (const auto& [page, waiters] : job.waiters) {
    const auto text = readWholeFile(pageFile(playlistId, page));
    const JsonDocument document = text && !text->empty() ? parseJson(*text) : JsonDocument();
    for (const Waiter& waiter : waiters) {
      if (document) {
        const PageInfo info = readPageInfo(document.root(), apiBaseUrl_);
        const JsonNode* results = getArrayMember(document.root(), "results");
        waiter.callback(waiter.owner, waiter.user, 0, toInt(QueryStatus::NotModified), text->c_str(),
                        results != nullptr ? results : document.root(), orNull(info.next), orNull(info.previous), info.count,
                        info.onPage, info.page, info.pages);
      } else {
        waiter.callback(waiter.owner, waiter.user, 0, toInt(fallback), nullptr, nullptr, nullptr, nullptr, -1, -1, -1, -1);
      }
    }
  }
  job.waiters.clear();
}

bool PlaylistCache::storePage(Job& job, std::int64_t playlistId, std::int64_t page, std::uint64_t requestId,
                              const Response& response) {
  const JsonDocument document = parseJson(response.body);
  if (!document) return false;
  const PageInfo info = readPageInfo(document.root(), apiBaseUrl_);
  if (!job.knowsPages) {
    job.fetched.assign(static_cast<std::size_t>(std::clamp<std::int64_t>(info.pages, 0, kMaxKnownPages)), false);
    job.knowsPages = true;
    etags_.forget(playlistId, kResource);
    removePageFiles(playlistId);
  }
  writePrivateFile(pageFile(playlistId, page), response.body);
  const auto found = job.waiters.find(page);
  if (found != job.waiters.end()) {
    const JsonNode* results = getArrayMember(document.root(), "results");
    for (const Waiter& waiter : found->second) {
      waiter.callback(waiter.owner, waiter.user, requestId, toInt(QueryStatus::Success), response.body.c_str(),
                      results != nullptr ? results : document.root(), orNull(info.next), orNull(info.previous), info.count,
                      info.onPage, info.page, info.pages);
    }
    job.waiters.erase(found);
  }
  if (page >= 1 && static_cast<std::size_t>(page) <= job.fetched.size()) job.fetched[static_cast<std::size_t>(page - 1)] = true;
  return true;
}

void PlaylistCache::finishJob(std::int64_t playlistId, std::int32_t code, const char* text, const JsonNode* json,
                              std::uint64_t requestId) {
  const auto found = jobs_.find(playlistId);
  if (found == jobs_.end()) return;
  for (const auto& [page, waiters] : found->second.waiters) {
    for (const Waiter& waiter : waiters) {
      waiter.callback(waiter.owner, waiter.user, requestId, code, text, json, nullptr, nullptr, 0, 0, 0, 0);
    }
  }
  std::lock_guard<std::mutex> guard(queueMutex_);
  jobs_.erase(found);
}

void PlaylistCache::removePageFiles(std::int64_t playlistId) {
  const std::regex pattern(fmt::format("{}.[0-9]+\\.txt", playlistId));
  for (const FolderEntry& entry : listFolder(folder_)) {
    if (std::regex_match(entry.name, pattern)) removeFile(joinPath(folder_, entry.name));
  }
}

}  // namespace beatport
