#pragma once
// The request dispatcher of one client: every request runs on a thread of its own with its own
// libcurl handle, and its completion is called on that thread; a reaper thread joins finished
// requests. Nothing is queued and nothing limits how many run at once. The dispatcher carries the
// default headers, the base URL that relative URLs resolve against, the time-outs and the
// certificate bundle. TLS verification is always on, only https is spoken, and redirects stay on
// https (at most 10). The "Authorization" default header goes only to the origins named by
// setAuthorizedOrigins; a redirect to a foreign origin takes only the user agent and the request's
// own headers along, and requests marked stayOnOrigin follow no redirect off their origin. Answers
// other than downloads are refused once their body passes a size limit. Closing the dispatcher
// gives up every transfer in flight at once.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "beatport/client/http/request.h"
#include "beatport/client/http/response.h"

namespace beatport {

class HttpJob;

using Completion = std::function<void(request&, Response&)>;
// Receives (block, size, body bytes received so far including this block, announced length) and
// returns the bytes it consumed; anything but the block's size aborts the transfer (status 23).
using DownloadWriter = std::function<std::size_t(const std::uint8_t*, std::size_t, std::uint64_t, std::uint64_t)>;
using DebugFunction = std::function<void(std::string_view)>;
// Runs one token refresh and reports whether new tokens arrived.
using TokenRefresher = std::function<void(std::function<void(bool)>)>;

// Receives (the URL as the caller gave it, body) of every GET answered 200 whose URL names a
// catalogue, curation or search path.
class ResponseSink {
 public:
  virtual ~ResponseSink() = default;
  virtual void push(std::string url, std::string body) = 0;
};

struct HttpSettings {
  std::string baseUrl;
  std::string caBundlePath;
  std::int64_t timeoutSeconds = 600;
  std::int64_t lowSpeedLimit = 0;
  std::int64_t lowSpeedTime = 0;
  bool verbose = false;
  DebugFunction debug;
  // Download bodies arrive in blocks of up to this many bytes.
  std::int64_t downloadBufferBytes = 512 * 1024;
  // The largest body of an answer other than a download (0: no limit).
  std::int64_t maxAnswerBytes = 16 * 1024 * 1024;
};

class HttpClient {
 public:
  HttpClient(std::string baseUrl, std::int64_t timeoutSeconds);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends a request; false when it was dropped (without a completion) because the dispatcher is
  // closed. Throws std::system_error when its thread cannot be started.
  bool send(std::unique_ptr<request> item, Completion completion);
  // A download: a HEAD for the announced length, then a GET whose body goes to the writer.
  bool download(std::unique_ptr<request> item, DownloadWriter writer, Completion completion);

  // "Name: value"; the name is kept unless present already.
  void addDefaultHeader(std::string_view line);
  void setAuthorization(const std::string& value);
  void clearAuthorization();
  bool hasAuthorization() const;
  // The default headers as they are now, in name order (for tests and guest set-up).
  std::map<std::string, std::string> defaultHeaders() const;

  void setLowSpeedLimit(std::int64_t bytesPerSecond);
  void setLowSpeedTime(std::int64_t seconds);
  void setCaBundlePath(const std::string& path);
  void setMaxAnswerBytes(std::int64_t bytes);
  void enableDebug(DebugFunction debug);
  void setTokenRefresher(TokenRefresher refresher);
  void setResponseSink(std::shared_ptr<ResponseSink> sink);
  // The origins (scheme, host and port of each URL given) that receive the bearer token.
  void setAuthorizedOrigins(const std::vector<std::string>& urls);

  // Drops new requests and gives up the transfers in flight (their completions are not called).
  void close();
  void reopen();
  bool isClosed() const noexcept { return closed_.load(); }

  const std::string& baseUrl() const noexcept { return settings_.baseUrl; }
  // The URL a request thread would fetch: absolute https URLs unchanged, "<@base>/x" on the base
  // URL's origin, anything else appended to the base URL; empty when the base cannot be parsed.
  std::optional<std::string> resolve(const std::string& url) const;
  // Whether a resolved URL is https on an origin that receives the bearer token.
  bool isAuthorizedUrl(const std::string& url) const;

 private:
  friend class HttpJob;
  void start(std::unique_ptr<HttpJob> job);
  void finished(std::int32_t id);
  void reap();
  Completion refreshOnUnauthorized(Completion completion);
  // The default header lines ("Name:value") for one hop: no "Authorization" on downloads or off the
  // service's origins; only "User-Agent" on a hop that a redirect took to a foreign origin.
  std::vector<std::string> headerLinesFor(bool download, const std::string& resolvedUrl, bool foreign) const;
  void wakeJobs();

  std::mutex mutex_;
  std::condition_variable wake_;
  HttpSettings settings_;
  mutable std::mutex headersLock_;
  std::map<std::string, std::string> headers_;
  std::vector<std::string> authorizedOrigins_;
  std::atomic<bool> closed_{false};
  std::int32_t lastId_ = 0;
  std::list<std::unique_ptr<HttpJob>> jobs_;
  std::deque<std::int32_t> finishedIds_;
  std::atomic<bool> stopReaper_{false};
  std::thread reaper_;
  TokenRefresher refresher_;
  std::shared_ptr<ResponseSink> sink_;
};

// The origin ("scheme://host:port") of an absolute URL, lower-case; empty when it does not parse.
std::optional<std::string> originOf(const std::string& url);

}  // namespace beatport
