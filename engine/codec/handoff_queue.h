#pragma once
// The queue between two stages of a decoding pipeline (reader, decoder, resampler threads). The
// producer waits for room when the queue has a capacity; the consumer waits for an item until the
// queue is closed. Closing releases both sides; items still queued are destroyed with the queue.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

namespace tessaro::audio_engine::codec {

template <class T>
class HandoffQueue {
 public:
  explicit HandoffQueue(std::size_t capacity = std::numeric_limits<std::size_t>::max()) : capacity_(capacity) {}
  HandoffQueue(const HandoffQueue&) = delete;
  HandoffQueue& operator=(const HandoffQueue&) = delete;

  // Waits for room; once the queue is closed the item is refused (false) and destroyed.
  bool push(T item) {
    {
      std::unique_lock lock(lock_);
      signal_.wait(lock, [this] { return items_.size() < capacity_ || closed_; });
      if (closed_) return false;
      items_.push_back(std::move(item));
    }
    signal_.notify_all();
    return true;
  }

  // Waits for an item; empty once the queue is closed and drained.
  std::optional<T> pop() {
    std::optional<T> item;
    {
      std::unique_lock lock(lock_);
      signal_.wait(lock, [this] { return !items_.empty() || closed_; });
      if (items_.empty()) return item;
      item.emplace(std::move(items_.front()));
      items_.pop_front();
    }
    signal_.notify_all();
    return item;
  }

  void close() {
    {
      std::lock_guard lock(lock_);
      closed_ = true;
    }
    signal_.notify_all();
  }

 private:
  const std::size_t capacity_;
  std::deque<T> items_;
  std::mutex lock_;
  std::condition_variable signal_;
  bool closed_ = false;
};

}  // namespace tessaro::audio_engine::codec
