#pragma once
// Collects what a session sends, and waits for it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/host/session/session.h"

namespace tessaro::audio_engine::host::testing {

class EventLog {
 public:
  // How long each send takes, as a slow application's.
  std::atomic<std::chrono::microseconds> sendDelay{};
  // Runs on the sending thread before each send is taken, as an application that holds the send
  // until it can take it.
  void setBeforeSend(std::function<void(const std::string&)> hook) {
    std::lock_guard lock(mutex_);
    beforeSend_ = std::move(hook);
  }

  Session::SendCallback callback() {
    return [this](std::string text, std::vector<float> payload) {
      std::function<void(const std::string&)> hook;
      {
        std::lock_guard lock(mutex_);
        hook = beforeSend_;
      }
      if (hook) hook(text);
      std::this_thread::sleep_for(sendDelay.load());
      std::lock_guard lock(mutex_);
      texts_.push_back(std::move(text));
      payloads_.push_back(std::move(payload));
      condition_.notify_all();
    };
  }
  // The first `count` events, parsed; fails the wait after 5 s.
  std::vector<nlohmann::json> waitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    condition_.wait_for(lock, std::chrono::seconds(5), [&] { return texts_.size() >= count; });
    std::vector<nlohmann::json> events;
    for (const auto& text : texts_) events.push_back(nlohmann::json::parse(text));
    return events;
  }
  std::vector<std::string> texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }
  std::vector<std::vector<float>> payloads() {
    std::lock_guard lock(mutex_);
    return payloads_;
  }
  // Waits up to 5 s for an event that satisfies the predicate; the events up to and with it.
  template <typename Predicate>
  std::vector<nlohmann::json> waitUntil(Predicate predicate) {
    std::unique_lock lock(mutex_);
    std::size_t seen = 0;
    std::vector<nlohmann::json> events;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (true) {
      for (; seen < texts_.size(); ++seen) {
        events.push_back(nlohmann::json::parse(texts_[seen]));
        if (predicate(events.back())) return events;
      }
      if (condition_.wait_until(lock, deadline) == std::cv_status::timeout) return events;
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  std::vector<std::string> texts_;
  std::vector<std::vector<float>> payloads_;
  std::function<void(const std::string&)> beforeSend_;
};

}  // namespace tessaro::audio_engine::host::testing
