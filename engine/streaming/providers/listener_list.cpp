#include "engine/streaming/providers/listener_list.h"

#include <utility>
#include <vector>

namespace tessaro::audio_engine::streaming {

std::int32_t ListenerList::add(codec::StreamListener listener) {
  std::lock_guard lock(mutex_);
  const std::int32_t id = nextId_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void ListenerList::remove(std::int32_t id) {
  codec::StreamListener removed;
  {
    std::lock_guard lock(mutex_);
    auto found = listeners_.find(id);
    if (found == listeners_.end()) return;
    removed = std::move(found->second);
    listeners_.erase(found);
  }
  // A delivery under way on another thread may still hold a copy: wait for it. On the delivering
  // thread itself the recursive lock passes at once.
  std::lock_guard waiting(delivery_);
}

void ListenerList::notify(const std::set<std::string>& urls) {
  if (urls.empty()) return;
  std::lock_guard delivering(delivery_);
  std::vector<std::pair<std::int32_t, codec::StreamListener>> listeners;
  {
    std::lock_guard lock(mutex_);
    listeners.assign(listeners_.begin(), listeners_.end());
  }
  for (const auto& [id, listener] : listeners) {
    for (const std::string& url : urls) {
      {
        // Removed meanwhile, by this listener or another: not called again.
        std::lock_guard lock(mutex_);
        if (!listeners_.count(id)) break;
      }
      listener(url);
    }
  }
}

}  // namespace tessaro::audio_engine::streaming
