/*
 * Hands out turns to workers from one first-in, first-out queue. A thread takes the front worker,
 * calls its runOnce without holding the lock, and the worker queues itself again if it has more
 * events. The queue holds plain pointers, so a worker must be neither queued nor running when it
 * is destroyed.
 */
#include "engine/stretch/conversations/stretch_executor.h"

#include <algorithm>
#include <string>

#include "engine/core/threads/thread_category.h"
#include "engine/core/threads/thread_names.h"
#include "engine/core/trace/trace_scope.h"
#include "engine/stretch/conversations/conversation_worker.h"

namespace tessaro::audio_engine::stretch {

// A maximum below 1 is raised to 1, since without a thread no queued worker would ever run.
StretchExecutor::StretchExecutor(std::int32_t maxThreads) : maxThreads_(std::max(1, maxThreads)) {}

StretchExecutor::~StretchExecutor() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void StretchExecutor::schedule(ConversationWorker* worker) {
  std::lock_guard lock(mutex_);
  queue_.push_back(worker);
  // With a maximum of 2, the first worker starts a thread and a second one, arriving while that
  // thread is busy, starts another. A third just waits in the queue, which a thread checks again
  // after each turn before it parks.
  if (idle_ == 0 && static_cast<std::int32_t>(threads_.size()) < maxThreads_) {
    const auto index = static_cast<std::int32_t>(threads_.size());
    threads_.emplace_back([this, index] { threadMain(index); });
  } else {
    wake_.notify_one();
  }
}

bool StretchExecutor::unschedule(ConversationWorker* worker) {
  std::lock_guard lock(mutex_);
  const auto found = std::find(queue_.begin(), queue_.end(), worker);
  if (found == queue_.end()) return false;
  queue_.erase(found);
  return true;
}

std::int32_t StretchExecutor::threadCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::int32_t>(threads_.size());
}

void StretchExecutor::threadMain(std::int32_t index) {
  core::setThreadPriority(core::ThreadPriority::normal);
  core::setThreadName(core::threadName("stretch", index + 1), "stretch executor " + std::to_string(index + 1), {},
                      core::trace::ThreadKind::Stretch);
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      // Checked only when the queue is empty, so turns already queued are still run after a stop.
      if (stop_) return;
      ++idle_;
      core::trace::mark("park");
      wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      core::trace::mark("wake");
      --idle_;
      continue;
    }
    ConversationWorker* worker = queue_.front();
    queue_.pop_front();
    lock.unlock();
    worker->runOnce();
    lock.lock();
  }
}

}  // namespace tessaro::audio_engine::stretch
