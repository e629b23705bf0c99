#pragma once
// One request in flight: its libcurl handle, its thread and what it hands back.
#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "beatport/client/http/http_client.h"

namespace beatport {

class HttpJob {
 public:
  enum class Mode { Ordinary, Download };

  HttpJob(HttpClient& owner, std::int32_t id, std::unique_ptr<request> item, Mode mode, Completion completion,
          DownloadWriter writer, HttpSettings settings, std::shared_ptr<ResponseSink> sink);
  ~HttpJob();
  HttpJob(const HttpJob&) = delete;
  HttpJob& operator=(const HttpJob&) = delete;

  std::int32_t id() const noexcept { return id_; }
  void startThread();
  void join();
  // Wakes the transfer's wait, so that it sees at once that the dispatcher was closed.
  void wake();

 private:
  void run();
  Response perform(const std::string& url);
  // One exchange through the job's multi handle; abandoned (CURLE_ABORTED_BY_CALLBACK) as soon as
  // the dispatcher is closed. settle runs after each round of work, before the transfer waits
  // again, and at its end; false gives the transfer up (CURLE_WRITE_ERROR).
  CURLcode transfer(CURLM* multi, CURL* handle, const std::function<bool()>& settle);

  HttpJob::Mode mode_;
  HttpClient& owner_;
  std::int32_t id_;
  std::unique_ptr<request> request_;
  Completion completion_;
  DownloadWriter writer_;
  HttpSettings settings_;
  std::shared_ptr<ResponseSink> sink_;
  std::mutex wakeLock_;
  CURLM* multi_ = nullptr;  // while the request runs
  std::thread thread_;
};

}  // namespace beatport
