#pragma once
// Shared by the audio cache's tests: generated sources, a polling wait, the cache's window states.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/cache/live/audio_cache.h"
#include "engine/cache/live/audio_cache_impl.h"

namespace tessaro::audio_engine::render::testing {

// Polls until the condition holds, for at most 20 s; true when it did.
inline bool eventually(const std::function<bool()>& condition) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return condition();
}

// A window's state, -1 when the source, channel or window does not exist.
inline std::int32_t windowState(AudioCache& cache, const std::string& key, std::int32_t channel, std::int64_t window) {
  AudioCache::Impl& impl = cache.implForTesting();
  std::lock_guard lock(impl.mutex);
  const auto source = impl.sources.find(key);
  if (source == impl.sources.end()) return -1;
  const auto windows = source->second.channels.find(channel);
  if (windows == source->second.channels.end()) return -1;
  const auto found = windows->second.find(window);
  return found == windows->second.end() ? -1 : found->second.state;
}

// The window keys of a source channel, in order.
inline std::vector<std::int64_t> windowKeys(AudioCache& cache, const std::string& key, std::int32_t channel) {
  AudioCache::Impl& impl = cache.implForTesting();
  std::lock_guard lock(impl.mutex);
  std::vector<std::int64_t> keys;
  const auto source = impl.sources.find(key);
  if (source == impl.sources.end()) return keys;
  for (const auto& [windowKey, window] : source->second.channels[channel]) keys.push_back(windowKey);
  return keys;
}

// A clock the test moves by hand, starting at one second.
struct ManualClock {
  std::atomic<std::int64_t> nanoseconds{1000000000};
  void install(AudioCache& cache) {
    AudioCache::Impl& impl = cache.implForTesting();
    std::lock_guard lock(impl.mutex);
    impl.clock = [this] { return nanoseconds.load(); };
  }
  void advance(AudioCache& cache, double seconds) {
    nanoseconds += static_cast<std::int64_t>(seconds * 1e9);
    cache.implForTesting().changed.notify_all();
  }
};

}  // namespace tessaro::audio_engine::render::testing
