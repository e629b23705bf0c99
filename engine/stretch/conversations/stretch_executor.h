#pragma once
// The threads that conversations share when a pool has an executor: at most a fixed number,
// started on demand, each running one event of one conversation per turn.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace tessaro::audio_engine::stretch {

class ConversationWorker;

class StretchExecutor {
 public:
  explicit StretchExecutor(std::int32_t maxThreads);
  // Stops and joins the threads; every worker must be gone first.
  ~StretchExecutor();
  StretchExecutor(const StretchExecutor&) = delete;
  StretchExecutor& operator=(const StretchExecutor&) = delete;

  // Queues the worker for a turn; starts a thread when none is idle and fewer than the maximum run.
  void schedule(ConversationWorker* worker);
  // Takes the worker out of the queue; true when it was queued.
  bool unschedule(ConversationWorker* worker);
  std::int32_t threadCount() const;

 private:
  void threadMain(std::int32_t index);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<ConversationWorker*> queue_;
  bool stop_ = false;
  std::int32_t idle_ = 0;
  const std::int32_t maxThreads_;
  std::vector<std::thread> threads_;
};

}  // namespace tessaro::audio_engine::stretch
