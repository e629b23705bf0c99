#include "beatport/client/http/http_job.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <optional>

#include "platform/os/threads/thread_priority.h"

namespace beatport {
namespace {

namespace os = tessaro::platform::os;

// The body of a failed download is kept for its "error" or "detail" text, not written to the file.
constexpr std::size_t kMaxErrorBodyBytes = 65536;
constexpr int kMaxRedirects = 10;
// How long one wait of a transfer lasts when nothing wakes it.
constexpr int kPollMilliseconds = 1000;
// Download bytes that arrive together are handed to the writer together, up to this many: the
// block file then grows in long runs, which the page cache keeps in large pieces that read fast.
constexpr std::size_t kLongestRun = 1024 * 1024;

void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TransferState {
  std::string body;
  std::vector<std::string> headers;
  CURL* handle = nullptr;
  // Ordinary answers: the largest body kept (0: no limit), and whether an answer passed it.
  std::size_t maxBody = 0;
  bool tooLarge = false;
  // Download mode only.
  const DownloadWriter* writer = nullptr;
  const std::atomic<bool>* closed = nullptr;
  std::uint64_t received = 0;
  std::uint64_t announced = 0;
  bool lengthTaken = false;
  std::vector<std::uint8_t> run;  // body bytes not yet handed to the writer
};

// Hands the bytes gathered so far to the writer; false when it did not take them all.
bool handOver(TransferState& state) {
  if (state.run.empty()) return true;
  state.received += state.run.size();
  const std::size_t size = state.run.size();
  const std::size_t taken = (*state.writer)(state.run.data(), size, state.received, state.announced);
  state.run.clear();
  return taken == size;
}

std::size_t collectBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<TransferState*>(user);
  const std::size_t bytes = size * count;
  if (state->maxBody != 0 && state->body.size() + bytes > state->maxBody) {
    state->tooLarge = true;
    return 0;
  }
  state->body.append(data, bytes);
  return bytes;
}

std::size_t collectHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<TransferState*>(user);
  state->headers.emplace_back(data, size * count);
  return size * count;
}

std::size_t writeDownload(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<TransferState*>(user);
  const std::size_t bytes = size * count;
  if (state->closed->load()) return 0;
  long code = 0;
  curl_easy_getinfo(state->handle, CURLINFO_RESPONSE_CODE, &code);
  if (code >= 300 && code < 400) return bytes;  // a redirect's own body
  if (code >= 400) {
    const std::size_t room = kMaxErrorBodyBytes - std::min(kMaxErrorBodyBytes, state->body.size());
    state->body.append(data, std::min(room, bytes));
    return bytes;
  }
  if (!state->lengthTaken) {
    // The file's own answer says how long it is, when it says so; the HEAD only guessed.
    state->lengthTaken = true;
    curl_off_t length = -1;
    curl_easy_getinfo(state->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length > 0) state->announced = static_cast<std::uint64_t>(length);
  }
  const auto* block = reinterpret_cast<const std::uint8_t*>(data);
  state->run.insert(state->run.end(), block, block + bytes);
  if (state->run.size() >= kLongestRun && !handOver(*state)) return 0;
  return bytes;
}

bool equalsIgnoringCase(std::string_view first, std::string_view second) {
  return first.size() == second.size() && std::equal(first.begin(), first.end(), second.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

std::string_view headerName(std::string_view line) { return line.substr(0, line.find(':')); }

// Header blocks as the debug log shows them: the bearer token never reaches the log.
std::string maskedHeaders(std::string_view data) {
  std::string out;
  std::size_t pos = 0;
  while (pos < data.size()) {
    std::size_t end = data.find('\n', pos);
    end = end == std::string_view::npos ? data.size() : end + 1;
    const std::string_view line = data.substr(pos, end - pos);
    if (startsWithIgnoringCase(line, "authorization:")) {
      out += "Authorization: ***";
      if (line.size() >= 2 && line.substr(line.size() - 2) == "\r\n") {
        out += "\r\n";
      } else if (!line.empty() && line.back() == '\n') {
        out += "\n";
      }
    } else {
      out.append(line);
    }
    pos = end;
  }
  return out;
}

int debugCallback(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
  auto* debug = static_cast<DebugFunction*>(user);
  if (size == 0 || debug == nullptr || !*debug) return 0;
  const std::string_view text(data, size);
  switch (type) {
    case CURLINFO_TEXT:
      (*debug)(text);
      break;
    case CURLINFO_HEADER_IN:
    case CURLINFO_HEADER_OUT:
      (*debug)(maskedHeaders(text));
      break;
    default:
      break;
  }
  return 0;
}

struct CurlHandle {
  CURL* handle = curl_easy_init();
  curl_slist* headers = nullptr;
  ~CurlHandle() {
    curl_slist_free_all(headers);
    if (handle != nullptr) curl_easy_cleanup(handle);
  }
  void setHeaders(const std::vector<std::string>& lines) {
    curl_slist_free_all(headers);
    headers = nullptr;
    for (const std::string& line : lines) headers = curl_slist_append(headers, line.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  }
};

// The job's multi handle, reachable by wake() while it lives. Every exchange of the job goes
// through it, so its connection cache carries the HEAD's connection over to the GET.
class WakeableMulti {
 public:
  WakeableMulti(std::mutex& lock, CURLM*& slot) : lock_(lock), slot_(slot), multi_(curl_multi_init()) {
    std::lock_guard<std::mutex> guard(lock_);
    slot_ = multi_;
  }
  ~WakeableMulti() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      slot_ = nullptr;
    }
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
  }
  WakeableMulti(const WakeableMulti&) = delete;
  WakeableMulti& operator=(const WakeableMulti&) = delete;
  CURLM* get() const noexcept { return multi_; }

 private:
  std::mutex& lock_;
  CURLM*& slot_;
  CURLM* multi_;
};

enum class Verb { Head, Get, Post, Patch, Delete };

// What one request sends besides its URL.
struct Payload {
  Verb verb = Verb::Get;
  std::optional<std::string> body;
  const char* contentType = nullptr;
};

// The verb of the next hop after a redirect: 303 turns everything but HEAD into GET, 301 and 302
// turn POST into GET (as browsers and libcurl do); 307 and 308 keep verb and body.
Payload afterRedirect(const Payload& payload, long code) {
  const bool toGet = (code == 303 && payload.verb != Verb::Head) || ((code == 301 || code == 302) && payload.verb == Verb::Post);
  if (!toGet) return payload;
  return Payload{Verb::Get, std::nullopt, nullptr};
}

void applyVerb(CURL* handle, const Payload& payload) {
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, nullptr);
  switch (payload.verb) {
    case Verb::Head:
      curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
      return;
    case Verb::Get:
      return;
    case Verb::Post:
      curl_easy_setopt(handle, CURLOPT_POST, 1L);
      break;
    case Verb::Patch:
      curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "PATCH");
      break;
    case Verb::Delete:
      curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "DELETE");
      break;
  }
  if (payload.body) {
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.body->size()));
    curl_easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, payload.body->c_str());
  }
}

bool isHttps(const std::string& url) { return startsWithIgnoringCase(url, "https://"); }

}  // namespace

HttpJob::HttpJob(HttpClient& owner, std::int32_t id, std::unique_ptr<request> item, Mode mode, Completion completion,
                 DownloadWriter writer, HttpSettings settings, std::shared_ptr<ResponseSink> sink)
    : mode_(mode),
      owner_(owner),
      id_(id),
      request_(std::move(item)),
      completion_(std::move(completion)),
      writer_(std::move(writer)),
      settings_(std::move(settings)),
      sink_(std::move(sink)) {
  initialiseCurlOnce();
}

HttpJob::~HttpJob() { join(); }

void HttpJob::startThread() { thread_ = std::thread([this] { run(); }); }

void HttpJob::join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void HttpJob::wake() {
  std::lock_guard<std::mutex> guard(wakeLock_);
  if (multi_ != nullptr) curl_multi_wakeup(multi_);
}

void HttpJob::run() {
  try {
    os::setCurrentThreadPriority(os::ThreadPriority::belowNormal);
  } catch (const std::exception&) {
    // Staying at the normal priority is harmless.
  }
  const std::string givenUrl = request_->url;
  Response response;
  std::optional<std::string> resolved =
      settings_.baseUrl.empty() ? std::optional<std::string>(givenUrl) : owner_.resolve(givenUrl);
  if (!resolved) {
    response.status = 3;
    response.statusText = "Invalid base url.";
  } else {
    try {
      response = perform(*resolved);
    } catch (const std::exception&) {
      response = Response{};
      response.status = 2;
      response.statusText = statusTextOf(2);
    }
  }
  if (mode_ == Mode::Ordinary && sink_ && request_->method == HttpMethod::Get && response.status == 200) {
    try {
      sink_->push(givenUrl, response.body);
    } catch (const std::exception&) {
      // The listing history misses one answer.
    }
  }
  if (!owner_.closed_.load()) {
    request_->url = givenUrl;
    try {
      if (completion_) completion_(*request_, response);
    } catch (...) {
      // A completion that throws loses its answer, never the process.
    }
  }
  owner_.finished(id_);
}

CURLcode HttpJob::transfer(CURLM* multi, CURL* handle, const std::function<bool()>& settle) {
  if (curl_multi_add_handle(multi, handle) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_OK;
  bool done = false;
  while (!done) {
    // Closing the dispatcher wakes the wait below; the transfer is then given up at once.
    if (owner_.closed_.load()) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == handle) {
        result = message->data.result;
        done = true;
      }
    }
    if (!settle()) {
      if (result == CURLE_OK) result = CURLE_WRITE_ERROR;
      break;
    }
    if (done || running == 0) break;
    if (curl_multi_poll(multi, nullptr, 0, kPollMilliseconds, nullptr) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
  }
  curl_multi_remove_handle(multi, handle);
  return result;
}

Response HttpJob::perform(const std::string& url) {
  Response response;
  CurlHandle curl;
  WakeableMulti multi(wakeLock_, multi_);
  if (curl.handle == nullptr || multi.get() == nullptr) {
    response.status = 2;
    response.statusText = statusTextOf(2);
    return response;
  }
  CURL* handle = curl.handle;
  char errorBuffer[CURL_ERROR_SIZE] = {0};
  TransferState state;
  state.handle = handle;
  const bool download = mode_ == Mode::Download;
  if (!download && settings_.maxAnswerBytes > 0) state.maxBody = static_cast<std::size_t>(settings_.maxAnswerBytes);

  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  // Redirects are followed here, hop by hop, so that each hop gets the headers its origin may see.
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.timeoutSeconds * 1000));
  if (settings_.lowSpeedLimit != 0) curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(settings_.lowSpeedLimit));
  if (settings_.lowSpeedTime != 0) curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings_.lowSpeedTime));
  if (!settings_.caBundlePath.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, settings_.caBundlePath.c_str());
  if (state.maxBody != 0) curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(state.maxBody));
  if (settings_.verbose) {
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
    if (settings_.debug) {
      curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, debugCallback);
      curl_easy_setopt(handle, CURLOPT_DEBUGDATA, &settings_.debug);
    }
  }
  curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, collectHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &state);

  std::string target = url;
  Payload payload;
  const request& item = *request_;
  if (download) {
    payload.verb = Verb::Head;
  } else {
    switch (item.method) {
      case HttpMethod::Get:
        if (!item.query.empty()) target += "?" + encodePairs(item.query);
        break;
      case HttpMethod::Post:
        payload.verb = Verb::Post;
        if (!item.query.empty()) {
          target += "?" + encodePairs(item.query);
          payload.body = std::string();
        } else if (item.postBody || item.body) {
          payload.body = item.postBody ? *item.postBody : *item.body;
          payload.contentType = "application/json";
        } else if (!item.form.empty()) {
          payload.body = encodePairs(item.form);
          payload.contentType = "application/x-www-form-urlencoded";
        } else {
          payload.body = std::string();
        }
        break;
      case HttpMethod::Patch:
        payload.verb = Verb::Patch;
        if (item.body) {
          payload.body = *item.body;
          payload.contentType = "application/json";
        }
        break;
      case HttpMethod::Delete:
        payload.verb = Verb::Delete;
        if (!item.query.empty()) {
          target += "?" + encodePairs(item.query);
        } else if (item.body) {
          payload.body = *item.body;
          payload.contentType = "application/json";
        }
        break;
    }
  }

  // Download bytes that arrived in one round of work go to the writer before the transfer waits.
  const std::function<bool()> settle = [&state] { return state.writer == nullptr || handOver(state); };
  const std::string firstOrigin = originOf(url).value_or("");
  // One request and the redirects it is answered with. Returns the transport's code; refused is set
  // when a redirect was not followed because the request must stay on its origin.
  const auto follow = [&](std::string at, Payload sent, bool& refused) -> CURLcode {
    refused = false;
    for (int hop = 0;; ++hop) {
      const bool foreign = hop > 0 && originOf(at).value_or("") != firstOrigin && !owner_.isAuthorizedUrl(at);
      std::vector<std::string> lines = owner_.headerLinesFor(download, at, foreign);
      for (const auto& header : item.headers) {
        const std::string& name = header.first;
        if (foreign && (equalsIgnoringCase(name, "Authorization") || equalsIgnoringCase(name, "X-LINK-DEVICE-ID"))) continue;
        // A header of the request takes the place of a default header of the same name.
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                                   [&](const std::string& line) { return equalsIgnoringCase(headerName(line), name); }),
                    lines.end());
        lines.push_back(name + ": " + header.second);
      }
      if (sent.contentType != nullptr) lines.push_back(std::string("Content-Type: ") + sent.contentType);
      // libcurl drops a header whose value is empty unless it is written "Name;".
      for (std::string& line : lines) {
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos && line.find_first_not_of(' ', colon + 1) == std::string::npos) line = line.substr(0, colon) + ";";
      }
      curl.setHeaders(lines);
      curl_easy_setopt(handle, CURLOPT_URL, at.c_str());
      applyVerb(handle, sent);
      state.body.clear();
      const CURLcode result = transfer(multi.get(), handle, settle);
      if (result != CURLE_OK) return result;
      long code = 0;
      curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
      char* location = nullptr;
      if (code < 300 || code >= 400 || curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location) != CURLE_OK ||
          location == nullptr) {
        return CURLE_OK;
      }
      const std::string next = location;
      if (hop >= kMaxRedirects) return CURLE_TOO_MANY_REDIRECTS;
      if (!isHttps(next)) return CURLE_UNSUPPORTED_PROTOCOL;
      if (item.stayOnOrigin && originOf(next).value_or("") != firstOrigin) {
        refused = true;
        return CURLE_OK;
      }
      at = next;
      sent = afterRedirect(sent, code);
    }
  };

  bool refused = false;
  CURLcode result = CURLE_OK;
  if (download) {
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &state);
    result = follow(target, payload, refused);
    if (result != CURLE_OK) {
      response.status = owner_.closed_.load() ? 23 : static_cast<std::int32_t>(result);
      response.statusText = statusTextOf(response.status);
      response.ok = false;
      return response;
    }
    // An HTTP error answer to the HEAD does not stop the download, and its length means nothing.
    long headCode = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &headCode);
    curl_off_t length = -1;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    state.announced = headCode >= 200 && headCode < 300 && length > 0 ? static_cast<std::uint64_t>(length) : 0;
    state.writer = &writer_;
    state.closed = &owner_.closed_;
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, static_cast<long>(settings_.downloadBufferBytes));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, writeDownload);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &state);
    state.headers.clear();
    payload.verb = Verb::Get;
    result = follow(target, payload, refused);
  } else {
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &state);
    result = follow(target, payload, refused);
  }

  long code = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
  if (result == CURLE_ABORTED_BY_CALLBACK || (result != CURLE_OK && owner_.closed_.load())) {
    response.status = 23;  // given up because the dispatcher closed
  } else if (state.tooLarge || result == CURLE_FILESIZE_EXCEEDED) {
    response.status = kAnswerTooLargeStatus;
  } else {
    response.status = result != CURLE_OK ? static_cast<std::int32_t>(result) : static_cast<std::int32_t>(code);
  }
  response.statusText = response.status == kAnswerTooLargeStatus
                            ? fmt::format("The answer is larger than {} bytes.", settings_.maxAnswerBytes)
                            : statusTextOf(response.status);
  response.ok = isOkStatus(response.status) && !refused;
  response.body = std::move(state.body);
  response.headers = std::move(state.headers);
  char* effective = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr) response.url = effective;
  curl_off_t total = 0;
  if (curl_easy_getinfo(handle, CURLINFO_TOTAL_TIME_T, &total) == CURLE_OK) response.totalTime = static_cast<std::int64_t>(total);
  return response;
}

}  // namespace beatport
