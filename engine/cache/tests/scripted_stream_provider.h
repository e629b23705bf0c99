/*
 * Serves streams from a local folder while the test decides, through an atomic state, whether they
 * count as ready. Caches may call the overrides from their own threads, so priorities, needs and
 * listeners go into containers under one mutex and the remaining calls bump atomic counters. A
 * test sets the state, calls notify to announce a change, then reads the records.
 */
#pragma once
// A stream provider over local files whose availability the test scripts, and which records what
// the caches tell it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/codec/tests/file_byte_source.h"

namespace tessaro::audio_engine::render::testing {

class ScriptedStreamProvider : public codec::testing::FolderStreamProvider {
 public:
  using FolderStreamProvider::FolderStreamProvider;

  std::int32_t availability(const std::string&, std::string* reason) override {
    if (reason != nullptr && state == 2) *reason = "unavailable";
    return state;
  }
  bool waitReady(const std::string&, double seconds) override {
    ++waits;
    if (state == 0) return true;
    // Sleeps at most 20 ms whatever was asked: a wait of 600 s returns after 0.02 s, and the
    // caller has to ask again.
    std::this_thread::sleep_for(std::chrono::duration<double>(std::min(seconds, 0.02)));
    return state == 0;
  }
  void setPriority(const std::string& url, double priority) override {
    std::lock_guard lock(mutex);
    priorities[url] = priority;
  }
  void needBy(const std::string& url, double seconds) override {
    std::lock_guard lock(mutex);
    needs[url] = seconds;
  }
  void clearNeeds() override { ++cleared; }
  std::int32_t subscribe(codec::StreamListener listener) override {
    std::lock_guard lock(mutex);
    listeners.push_back(std::move(listener));
    // Ids start at 1, being the list's size after the push.
    return static_cast<std::int32_t>(listeners.size());
  }
  void unsubscribe(std::int32_t) override { ++unsubscribed; }

  // Calls every listener ever subscribed (also those of caches that are gone).
  void notify(const std::string& url) {
    std::vector<codec::StreamListener> copy;
    {
      std::lock_guard lock(mutex);
      copy = listeners;
    }
    // Runs with the mutex released, because a listener that calls back into the provider would
    // otherwise deadlock.
    for (const auto& listener : copy) listener(url);
  }
  std::map<std::string, double> priorityLog() {
    std::lock_guard lock(mutex);
    return priorities;
  }

  std::atomic<std::int32_t> state{0};
  std::atomic<int> waits{0};
  std::atomic<int> cleared{0};
  std::atomic<int> unsubscribed{0};
  std::mutex mutex;
  std::map<std::string, double> priorities;
  std::map<std::string, double> needs;
  std::vector<codec::StreamListener> listeners;
};

}  // namespace tessaro::audio_engine::render::testing
