#pragma once
// The queue between two stages of a decoding pipeline (reader, decoder, resampler threads). The
// producer waits for room when the queue has a capacity; the consumer waits for an item until the
// queue is closed. Closing releases both sides; items still queued are destroyed with the queue.
//
// The two sides wake each other once per batch, not once per item: a producer that found the
// queue full sleeps until it is half empty, and a consumer that found it empty sleeps until a
// batch is queued or the queue closes. Waking a thread costs more than decoding a small packet, so
// waking per item made a whole-file decode spend much of its time switching threads.
#include <algorithm>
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
  static constexpr std::size_t kBatch = 16;

  explicit HandoffQueue(std::size_t capacity = std::numeric_limits<std::size_t>::max())
      : capacity_(std::max<std::size_t>(capacity, 1)),
        resumeAt_(capacity_ / 2),
        batch_(std::clamp<std::size_t>(capacity_ / 2, 1, kBatch)) {}
  HandoffQueue(const HandoffQueue&) = delete;
  HandoffQueue& operator=(const HandoffQueue&) = delete;

  // Waits for room; once the queue is closed the item is refused (false) and destroyed.
  bool push(T item) {
    bool wake = false;
    {
      std::unique_lock lock(lock_);
      if (items_.size() >= capacity_ && !closed_) {
        ++waitingProducers_;
        room_.wait(lock, [this] { return items_.size() <= resumeAt_ || closed_; });
        --waitingProducers_;
      }
      if (closed_) return false;
      items_.push_back(std::move(item));
      wake = waitingConsumers_ > 0 && items_.size() >= batch_;
    }
    if (wake) itemsQueued_.notify_one();
    return true;
  }

  // Waits for an item; empty once the queue is closed and drained.
  std::optional<T> pop() {
    std::optional<T> item;
    bool wake = false;
    {
      std::unique_lock lock(lock_);
      if (items_.empty() && !closed_) {
        ++waitingConsumers_;
        itemsQueued_.wait(lock, [this] { return items_.size() >= batch_ || closed_; });
        --waitingConsumers_;
      }
      if (items_.empty()) return item;
      item.emplace(std::move(items_.front()));
      items_.pop_front();
      wake = waitingProducers_ > 0 && items_.size() <= resumeAt_;
    }
    if (wake) room_.notify_one();
    return item;
  }

  void close() {
    {
      std::lock_guard lock(lock_);
      closed_ = true;
    }
    room_.notify_all();
    itemsQueued_.notify_all();
  }

 private:
  const std::size_t capacity_;
  const std::size_t resumeAt_;  // a waiting producer goes on once no more than this many are queued
  const std::size_t batch_;     // a waiting consumer goes on once this many are queued
  std::deque<T> items_;
  std::mutex lock_;
  std::condition_variable room_;
  std::condition_variable itemsQueued_;
  std::size_t waitingProducers_ = 0;
  std::size_t waitingConsumers_ = 0;
  bool closed_ = false;
};

}  // namespace tessaro::audio_engine::codec
