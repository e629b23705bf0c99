/*
 * Starts an HttpJob for each accepted request, keeps it in a list while it runs and lets a
 * background thread join and destroy it. send() and download() number and link the job under
 * mutex_; the job ends by calling finished(), which queues its id for reap(). A 401 answer can
 * detour through a token refresh that sends a clone of the request again. Job threads call back
 * into the client for URLs and headers, so the destructor waits for them before the members go.
 * Neither mutex_ nor headersLock_ is recursive: a method that takes one must be called with it
 * free.
 */
#include "beatport/client/http/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

#include "beatport/client/http/http_job.h"
#include "platform/os/threads/thread_priority.h"

namespace beatport {
namespace {

namespace os = tessaro::platform::os;

constexpr std::string_view kBasePrefix = "<@base>/";
constexpr const char* kAuthorization = "Authorization";
constexpr const char* kUserAgent = "User-Agent";

struct UrlHandle {
  CURLU* url = curl_url();
  ~UrlHandle() { curl_url_cleanup(url); }
};

// Copies the text because libcurl allocates it and it must go back through curl_free. With flags 0
// a port that the URL does not spell out counts as absent.
std::optional<std::string> urlPart(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string value = text;
  curl_free(text);
  return value;
}

bool needsSink(const std::string& url) {
  return url.find("/catalog/") != std::string::npos || url.find("/curation/") != std::string::npos ||
         url.find("/search/") != std::string::npos;
}

}  // namespace

std::optional<std::string> originOf(const std::string& url) {
  UrlHandle handle;
  if (handle.url == nullptr || curl_url_set(handle.url, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = urlPart(handle.url, CURLUPART_SCHEME);
  auto host = urlPart(handle.url, CURLUPART_HOST);
  if (!scheme || !host) return std::nullopt;
  char* port = nullptr;
  std::string portText;
  // The default port is filled in so that an https URL without a port and one with ":443" give the
  // same origin, both ending in ":443".
  if (curl_url_get(handle.url, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK && port != nullptr) {
    portText = port;
    curl_free(port);
  }
  std::string origin = *scheme + "://" + *host + ":" + portText;
  std::transform(origin.begin(), origin.end(), origin.begin(), [](unsigned char c) { return std::tolower(c); });
  return origin;
}

HttpClient::HttpClient(std::string baseUrl, std::int64_t timeoutSeconds) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  settings_.baseUrl = std::move(baseUrl);
  settings_.timeoutSeconds = timeoutSeconds;
  // Started last, in the constructor body, because reap() uses the mutex, the queue and the list
  // at once.
  reaper_ = std::thread([this] { reap(); });
}

HttpClient::~HttpClient() {
  stopReaper_.store(true);
  closed_.store(true);
  wakeJobs();
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Id 0 is the reaper's stop signal. Ids queued earlier are still handled first, and jobs left
    // in the list are joined after it.
    finishedIds_.push_back(0);
  }
  wake_.notify_all();
  if (reaper_.joinable()) reaper_.join();
}

bool HttpClient::send(std::unique_ptr<request> item, Completion completion) {
  std::unique_lock<std::mutex> guard(mutex_);
  if (closed_.load()) return false;
  // Ids run from 1 to 2147483647 and then start at 1 again, so no job gets the reserved 0.
  const std::int32_t id = lastId_ >= 2147483647 ? 1 : lastId_ + 1;
  lastId_ = id;
  auto sink = needsSink(item->url) ? sink_ : nullptr;
  if (refresher_) completion = refreshOnUnauthorized(std::move(completion));
  start(std::make_unique<HttpJob>(*this, id, std::move(item), HttpJob::Mode::Ordinary, std::move(completion),
                                  DownloadWriter(), settings_, std::move(sink)));
  return true;
}

// Unlike send(), this adds no token refresh and no sink: a 401 goes straight to the completion, in
// keeping with downloads carrying no default "Authorization" header.
bool HttpClient::download(std::unique_ptr<request> item, DownloadWriter writer, Completion completion) {
  std::unique_lock<std::mutex> guard(mutex_);
  if (closed_.load()) return false;
  const std::int32_t id = lastId_ >= 2147483647 ? 1 : lastId_ + 1;
  lastId_ = id;
  start(std::make_unique<HttpJob>(*this, id, std::move(item), HttpJob::Mode::Download, std::move(completion),
                                  std::move(writer), settings_, nullptr));
  return true;
}

void HttpClient::start(std::unique_ptr<HttpJob> job) {
  // Called with the mutex held; the job is linked before its thread can finish.
  HttpJob& started = *job;
  jobs_.push_back(std::move(job));
  try {
    started.startThread();
  } catch (...) {
    // The mutex has been held since the push, so the last entry is still this job.
    jobs_.pop_back();
    throw;
  }
}

void HttpClient::finished(std::int32_t id) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    finishedIds_.push_back(id);
  }
  wake_.notify_all();
}

void HttpClient::reap() {
  try {
    os::setCurrentThreadPriority(os::ThreadPriority::belowNormal);
  } catch (const std::exception&) {
  }
  while (true) {
    std::unique_ptr<HttpJob> job;
    {
      std::unique_lock<std::mutex> guard(mutex_);
      wake_.wait(guard, [this] { return !finishedIds_.empty(); });
      const std::int32_t id = finishedIds_.front();
      finishedIds_.pop_front();
      if (id == 0) break;
      const auto found = std::find_if(jobs_.begin(), jobs_.end(), [id](const auto& item) { return item->id() == id; });
      if (found != jobs_.end()) {
        // Only the unlinking happens under the lock; the join below runs without it, so sends and
        // other finishing jobs are not held up.
        job = std::move(*found);
        jobs_.erase(found);
      }
    }
    if (job) job->join();
  }
  std::list<std::unique_ptr<HttpJob>> remaining;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // These jobs may still be running and need mutex_ for finished(), so joining them with the
    // lock held would deadlock.
    remaining.swap(jobs_);
  }
  for (auto& job : remaining) job->join();
}

Completion HttpClient::refreshOnUnauthorized(Completion completion) {
  return [this, completion = std::move(completion)](request& item, Response& response) {
    if (response.status != 401 || item.noRefresh || !hasAuthorization()) {
      completion(item, response);
      return;
    }
    // The refresher may answer after this call has returned, when item and response are gone, so
    // the callback owns copies of both.
    std::shared_ptr<request> original = item.clone();
    std::shared_ptr<request> retry = item.clone();
    // send() wraps the completion again, and this flag makes that wrapper pass a second 401
    // through instead of refreshing in a loop.
    retry->noRefresh = true;
    auto saved = std::make_shared<Response>(response);
    TokenRefresher refresher;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      // Copied out and called without the lock, since its callback may run at once and send()
      // takes mutex_.
      refresher = refresher_;
    }
    if (!refresher) {
      completion(item, response);
      return;
    }
    refresher([this, completion, original, retry, saved](bool refreshed) {
      if (refreshed) {
        send(retry->clone(), completion);
      } else {
        completion(*original, *saved);
      }
    });
  };
}

std::vector<std::string> HttpClient::headerLinesFor(bool download, const std::string& resolvedUrl, bool foreign) const {
  // Worked out before the lock below, because isAuthorizedUrl() takes headersLock_ itself.
  const bool bearer = !download && !foreign && isAuthorizedUrl(resolvedUrl);
  std::vector<std::string> lines;
  std::lock_guard<std::mutex> guard(headersLock_);
  for (const auto& [name, value] : headers_) {
    if (name == kAuthorization && !bearer) continue;
    if (foreign && name != kUserAgent) continue;
    lines.push_back(name + ":" + value);
  }
  return lines;
}

void HttpClient::addDefaultHeader(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  std::lock_guard<std::mutex> guard(headersLock_);
  // The space after the colon stays in the value: "Accept: x" is stored as "Accept" and " x".
  // setAuthorization() adds the same space, so headerLinesFor() can join with a bare colon.
  headers_.emplace(std::string(line.substr(0, colon)), std::string(line.substr(colon + 1)));
}

void HttpClient::setAuthorization(const std::string& value) {
  std::lock_guard<std::mutex> guard(headersLock_);
  headers_[kAuthorization] = " " + value;
}

void HttpClient::clearAuthorization() {
  std::lock_guard<std::mutex> guard(headersLock_);
  headers_.erase(kAuthorization);
}

bool HttpClient::hasAuthorization() const {
  std::lock_guard<std::mutex> guard(headersLock_);
  return headers_.count(kAuthorization) != 0;
}

std::map<std::string, std::string> HttpClient::defaultHeaders() const {
  std::lock_guard<std::mutex> guard(headersLock_);
  return headers_;
}

// Each job gets its own copy of the settings when it is created, so this and the other setters for
// settings_ affect later requests only.
void HttpClient::setLowSpeedLimit(std::int64_t bytesPerSecond) {
  std::lock_guard<std::mutex> guard(mutex_);
  settings_.lowSpeedLimit = bytesPerSecond;
}

void HttpClient::setLowSpeedTime(std::int64_t seconds) {
  std::lock_guard<std::mutex> guard(mutex_);
  settings_.lowSpeedTime = seconds;
}

void HttpClient::setMaxAnswerBytes(std::int64_t bytes) {
  std::lock_guard<std::mutex> guard(mutex_);
  settings_.maxAnswerBytes = bytes;
}

void HttpClient::setCaBundlePath(const std::string& path) {
  std::lock_guard<std::mutex> guard(mutex_);
  settings_.caBundlePath = path;
}

void HttpClient::enableDebug(DebugFunction debug) {
  std::lock_guard<std::mutex> guard(mutex_);
  settings_.verbose = true;
  settings_.debug = std::move(debug);
}

void HttpClient::setTokenRefresher(TokenRefresher refresher) {
  std::lock_guard<std::mutex> guard(mutex_);
  refresher_ = std::move(refresher);
}

void HttpClient::setResponseSink(std::shared_ptr<ResponseSink> sink) {
  std::lock_guard<std::mutex> guard(mutex_);
  sink_ = std::move(sink);
}

// Replaces the whole list. URLs that do not parse are skipped, and an empty list means that no URL
// gets the token.
void HttpClient::setAuthorizedOrigins(const std::vector<std::string>& urls) {
  std::vector<std::string> origins;
  for (const std::string& url : urls) {
    if (auto origin = originOf(url)) origins.push_back(*origin);
  }
  std::lock_guard<std::mutex> guard(headersLock_);
  authorizedOrigins_ = std::move(origins);
}

void HttpClient::close() {
  // Set before the wake-up, so that a woken transfer finds the flag when it checks again. This
  // does not wait for the jobs to end.
  closed_.store(true);
  wakeJobs();
}

void HttpClient::wakeJobs() {
  std::lock_guard<std::mutex> guard(mutex_);
  for (const auto& job : jobs_) job->wake();
}

void HttpClient::reopen() {
  std::lock_guard<std::mutex> guard(mutex_);
  closed_.store(false);
}

std::optional<std::string> HttpClient::resolve(const std::string& url) const {
  const std::string& base = settings_.baseUrl;
  if (base.empty() || url.rfind("https", 0) == 0) return url;
  if (url.rfind(kBasePrefix, 0) == 0) {
    UrlHandle handle;
    if (handle.url == nullptr || curl_url_set(handle.url, CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
    auto scheme = urlPart(handle.url, CURLUPART_SCHEME);
    auto host = urlPart(handle.url, CURLUPART_HOST);
    if (!scheme || !host) return std::nullopt;
    std::string origin = *scheme + "://" + *host;
    if (auto port = urlPart(handle.url, CURLUPART_PORT)) origin += ":" + *port;
    // Keeps the base's origin but drops its path: with a base path of "/v4/", "<@base>/x" ends in
    // "/x", while a plain "x" ends in "/v4/x".
    return origin + "/" + url.substr(kBasePrefix.size());
  }
  // Joined without a separator, so the slash must come from the base or from the URL.
  return base + url;
}

bool HttpClient::isAuthorizedUrl(const std::string& url) const {
  if (url.rfind("https://", 0) != 0) return false;
  const auto origin = originOf(url);
  if (!origin) return false;
  std::lock_guard<std::mutex> guard(headersLock_);
  // Origins must match exactly, port included: a list entry on port 443 does not cover the same
  // host on 8443.
  return std::find(authorizedOrigins_.begin(), authorizedOrigins_.end(), *origin) != authorizedOrigins_.end();
}

}  // namespace beatport
