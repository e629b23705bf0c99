#include "beatport/client/http/http_job.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "platform/os/thread_priority.h"

namespace beatport {
namespace {

namespace os = tessaro::platform::os;

// The body of a failed download is kept for its "error" or "detail" text, not written to the file.
constexpr std::size_t kMaxErrorBodyBytes = 65536;

void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TransferState {
  std::string body;
  std::vector<std::string> headers;
  CURL* handle = nullptr;
  // Download mode only.
  const DownloadWriter* writer = nullptr;
  const std::atomic<bool>* closed = nullptr;
  std::uint64_t received = 0;
  std::uint64_t announced = 0;
};

std::size_t collectBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<TransferState*>(user);
  state->body.append(data, size * count);
  return size * count;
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
  if (code >= 400) {
    const std::size_t room = kMaxErrorBodyBytes - std::min(kMaxErrorBodyBytes, state->body.size());
    state->body.append(data, std::min(room, bytes));
    return bytes;
  }
  state->received += bytes;
  return (*state->writer)(reinterpret_cast<const std::uint8_t*>(data), bytes, state->received, state->announced);
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) return false;
  }
  return true;
}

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
};

}  // namespace

HttpJob::HttpJob(HttpClient& owner, std::int32_t id, std::unique_ptr<request> item, Mode mode, Completion completion,
                 DownloadWriter writer, HttpSettings settings, std::shared_ptr<ResponseSink> sink)
    : owner_(owner),
      id_(id),
      request_(std::move(item)),
      mode_(mode),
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

Response HttpJob::perform(const std::string& url) {
  Response response;
  CurlHandle curl;
  if (curl.handle == nullptr) {
    response.status = 2;
    response.statusText = statusTextOf(2);
    return response;
  }
  CURL* handle = curl.handle;
  char errorBuffer[CURL_ERROR_SIZE] = {0};
  TransferState state;
  state.handle = handle;

  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.timeoutSeconds * 1000));
  if (settings_.lowSpeedLimit != 0) curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(settings_.lowSpeedLimit));
  if (settings_.lowSpeedTime != 0) curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings_.lowSpeedTime));
  if (!settings_.caBundlePath.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, settings_.caBundlePath.c_str());
  if (settings_.verbose) {
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
    if (settings_.debug) {
      curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, debugCallback);
      curl_easy_setopt(handle, CURLOPT_DEBUGDATA, &settings_.debug);
    }
  }

  std::vector<std::string> lines;
  // A header of the request takes the place of a default header of the same name.
  for (std::string& line : owner_.headerLinesFor(mode_ == Mode::Download, url)) {
    const std::string name = line.substr(0, line.find(':'));
    const bool replaced = std::any_of(request_->headers.begin(), request_->headers.end(), [&](const auto& header) {
      return header.first.size() == name.size() && startsWithIgnoringCase(header.first, name);
    });
    if (!replaced) lines.push_back(std::move(line));
  }
  for (const auto& [name, value] : request_->headers) lines.push_back(name + ": " + value);
  // libcurl drops a header whose value is empty unless it is written "Name;".
  for (std::string& line : lines) {
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos && line.find_first_not_of(' ', colon + 1) == std::string::npos) line = line.substr(0, colon) + ";";
  }

  std::string target = url;
  std::string body;
  bool hasBody = false;
  const auto useJsonBody = [&](const std::string& text) {
    body = text;
    hasBody = true;
    lines.emplace_back("Content-Type: application/json");
  };

  if (mode_ == Mode::Download) {
    for (const std::string& line : lines) curl.headers = curl_slist_append(curl.headers, line.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, curl.headers);
    curl_easy_setopt(handle, CURLOPT_URL, target.c_str());
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    const CURLcode head = curl_easy_perform(handle);
    if (head != CURLE_OK) {
      response.status = static_cast<std::int32_t>(head);
      response.statusText = statusTextOf(response.status);
      response.ok = false;
      return response;
    }
    curl_off_t length = -1;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    state.announced = length > 0 ? static_cast<std::uint64_t>(length) : 0;
    state.writer = &writer_;
    state.closed = &owner_.closed_;
    curl_easy_setopt(handle, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, static_cast<long>(settings_.downloadBufferBytes));
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, collectHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, writeDownload);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &state);
  } else {
    const request& item = *request_;
    switch (item.method) {
      case HttpMethod::Get:
        if (!item.query.empty()) target += "?" + encodePairs(item.query);
        break;
      case HttpMethod::Post:
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        if (!item.query.empty()) {
          target += "?" + encodePairs(item.query);
          hasBody = true;
        } else if (item.postBody || item.body) {
          useJsonBody(item.postBody ? *item.postBody : *item.body);
        } else if (!item.form.empty()) {
          body = encodePairs(item.form);
          hasBody = true;
          lines.emplace_back("Content-Type: application/x-www-form-urlencoded");
        } else {
          hasBody = true;
        }
        break;
      case HttpMethod::Patch:
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "PATCH");
        if (item.body) useJsonBody(*item.body);
        break;
      case HttpMethod::Delete:
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "DELETE");
        if (!item.query.empty()) {
          target += "?" + encodePairs(item.query);
        } else if (item.body) {
          useJsonBody(*item.body);
        }
        break;
    }
    if (hasBody) {
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, body.c_str());
    }
    for (const std::string& line : lines) curl.headers = curl_slist_append(curl.headers, line.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, curl.headers);
    curl_easy_setopt(handle, CURLOPT_URL, target.c_str());
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, collectHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &state);
  }

  const CURLcode result = curl_easy_perform(handle);
  long code = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
  response.status = result != CURLE_OK ? static_cast<std::int32_t>(result) : static_cast<std::int32_t>(code);
  response.statusText = statusTextOf(response.status);
  response.ok = isOkStatus(response.status);
  response.body = std::move(state.body);
  response.headers = std::move(state.headers);
  char* effective = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr) response.url = effective;
  curl_off_t total = 0;
  if (curl_easy_getinfo(handle, CURLINFO_TOTAL_TIME_T, &total) == CURLE_OK) response.totalTime = static_cast<std::int64_t>(total);
  return response;
}

}  // namespace beatport
