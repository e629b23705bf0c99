#pragma once
// The application's side of the stream bridge in tests: the bridge's sink queues each request, and
// one application thread takes them in order and hands each to the answering function, as the
// application's JavaScript thread would. Every request is also recorded.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/streaming/bridge/bridge_request.h"
#include "engine/streaming/bridge/stream_bridge.h"

namespace tessaro::audio_engine::streaming::testing {

class FakeApplication {
 public:
  using Answerer = std::function<void(const BridgeRequest&)>;

  FakeApplication() : thread_([this] { run(); }) {}
  ~FakeApplication() { stop(); }

  // Ends the application thread; fixtures call it before the bridge its answers use goes.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  StreamBridge::RequestSink sink() {
    return [this](const BridgeRequest& request) {
      {
        std::lock_guard lock(mutex_);
        queue_.push_back(request);
        seen_.push_back(request);
      }
      wake_.notify_all();
    };
  }

  // Set before the first request; runs on the application thread.
  void answerWith(Answerer answerer) {
    std::lock_guard lock(mutex_);
    answerer_ = std::move(answerer);
  }

  std::vector<BridgeRequest> requests() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::vector<BridgeRequest> requestsOf(std::int32_t kind) {
    std::vector<BridgeRequest> found;
    for (const BridgeRequest& request : requests()) {
      if (request.kind == kind) found.push_back(request);
    }
    return found;
  }
  // Waits until the application has seen that many requests of the kind.
  bool waitFor(std::int32_t kind, std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (requestsOf(kind).size() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      const BridgeRequest request = queue_.front();
      queue_.pop_front();
      Answerer answerer = answerer_;
      lock.unlock();
      if (answerer) answerer(request);
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<BridgeRequest> queue_;
  std::vector<BridgeRequest> seen_;
  Answerer answerer_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace tessaro::audio_engine::streaming::testing
