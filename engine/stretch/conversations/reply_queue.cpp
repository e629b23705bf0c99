/*
 * Decouples the threads that produce answers from the feed's callback. push appends under the
 * mutex and returns, while the single thread in threadMain takes one answer at a time and delivers
 * it unlocked, so the callback may itself push or discard. Once the pool is stopping, the thread
 * keeps emptying the queue but no longer calls the callback, which lets waitIdle finish.
 */
#include "engine/stretch/conversations/reply_queue.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "engine/core/threads/thread_names.h"
#include "engine/core/trace/trace_scope.h"

namespace tessaro::audio_engine::stretch {

ReplyQueue::ReplyQueue(Delivery deliver, const std::atomic<bool>* poolStopping)
    : deliver_(std::move(deliver)), poolStopping_(poolStopping) {
  thread_ = std::thread([this] { threadMain(); });
}

ReplyQueue::~ReplyQueue() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  available_.notify_all();
  thread_.join();
}

void ReplyQueue::push(EventDataOut answer) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(answer));
  }
  available_.notify_one();
}

// Must not be called from the callback: delivering_ stays true until the callback returns.
void ReplyQueue::waitIdle() {
  std::unique_lock lock(mutex_);
  while (!stop_ && (!queue_.empty() || delivering_)) idle_.wait_for(lock, std::chrono::milliseconds(50));
}

void ReplyQueue::discard(const std::vector<std::int32_t>& ids) {
  const auto listed = [&](std::int32_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
  // Declared before the lock, so it is destroyed after it and the dropped audio is freed with the
  // mutex released.
  std::deque<EventDataOut> dropped;
  std::lock_guard lock(mutex_);
  for (auto it = queue_.begin(); it != queue_.end();) {
    if (listed(it->conversationId)) {
      dropped.push_back(std::move(*it));
      it = queue_.erase(it);
    } else {
      ++it;
    }
  }
}

void ReplyQueue::threadMain() {
  core::setThreadName("tso.stretch.rx", "stretch replies", {}, core::trace::ThreadKind::StretchReplies);
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stop_) return;
    if (queue_.empty()) {
      core::trace::mark("park");
      available_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      core::trace::mark("wake");
      continue;
    }
    {
      EventDataOut answer = std::move(queue_.front());
      queue_.pop_front();
      // Set in the same locked stretch as the pop, so waitIdle cannot find the queue empty and
      // miss the answer in hand.
      delivering_ = true;
      lock.unlock();
      if (!poolStopping_->load()) {
        core::trace::Scope scope("deliver reply");
        deliver_(std::move(answer));
      }
    }
    lock.lock();
    delivering_ = false;
    idle_.notify_all();
  }
}

}  // namespace tessaro::audio_engine::stretch
