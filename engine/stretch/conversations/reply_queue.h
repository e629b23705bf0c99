#pragma once
// The one thread ("tso.stretch.rx") that delivers every answer of every conversation of a pool,
// one at a time and in the order queued, holding no lock while the feed's callback runs.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/stretch/events/event_data_out.h"

namespace tessaro::audio_engine::stretch {

class ReplyQueue {
 public:
  using Delivery = std::function<void(EventDataOut&&)>;

  // Nothing is delivered once *poolStopping is set; the flag must outlive the queue.
  ReplyQueue(Delivery deliver, const std::atomic<bool>* poolStopping);
  // Stops and joins the thread; answers still queued are dropped.
  ~ReplyQueue();
  ReplyQueue(const ReplyQueue&) = delete;
  ReplyQueue& operator=(const ReplyQueue&) = delete;

  void push(EventDataOut answer);
  // Waits, re-checking every 50 ms, until the queue is empty and nothing is being delivered.
  void waitIdle();
  // Drops the queued answers of these conversations; one being delivered at that moment still
  // reaches the callback (waiting for it could wait on a lock the caller holds).
  void discard(const std::vector<std::int32_t>& conversationIds);

 private:
  void threadMain();

  std::mutex mutex_;
  std::condition_variable available_;
  std::condition_variable idle_;
  std::deque<EventDataOut> queue_;
  bool stop_ = false;
  bool delivering_ = false;
  const Delivery deliver_;
  const std::atomic<bool>* const poolStopping_;
  std::thread thread_;
};

}  // namespace tessaro::audio_engine::stretch
