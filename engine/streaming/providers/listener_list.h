#pragma once
// The listeners of a stream provider. Callers of subscribe may hold locks that a listener takes
// (the audio cache subscribes under its own mutex and its listener takes that mutex), so
// listeners are called without the list's lock; deliveries run one at a time, and remove waits for
// a delivery under way, so that a removed listener is not called after remove returns (unless it
// removes itself from inside its own call).
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "engine/streaming/registry/stream_provider.h"

namespace tessaro::audio_engine::streaming {

class ListenerList {
 public:
  std::int32_t add(codec::StreamListener listener);
  // An unknown id does nothing. Waits for a delivery under way on another thread: not to be called
  // while holding a lock that a listener takes.
  void remove(std::int32_t id);
  // Calls every listener, in id order, with each URL, in sorted order.
  void notify(const std::set<std::string>& urls);

 private:
  std::mutex mutex_;  // guards the map and the ids; never held while a listener runs
  std::map<std::int32_t, codec::StreamListener> listeners_;
  std::int32_t nextId_ = 1;
  std::recursive_mutex delivery_;  // held while listeners run
};

}  // namespace tessaro::audio_engine::streaming
