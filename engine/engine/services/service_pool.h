#pragma once
// The session's background jobs beside the engine (decodes, peaks, waveform views for the
// application), on threads "tso.services.1", "tso.services.2", ... at below-normal priority. A job
// is known by its name: while one of a name is queued or running, another of that name is refused,
// and a job can be cancelled by its name. Cancelled jobs are taken first, so that they end quickly.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessaro::audio_engine::engine {

class ServicePool {
 public:
  // The job checks the flag between its steps and ends early once it is set (the session's jobs
  // throw core::Cancelled). An exception that escapes a job is logged as
  // "a job \"<name>\" failed: <text>"; core::Cancelled ends it quietly.
  using Job = std::function<void(const std::atomic<bool>& cancelled)>;

  // Starts max(threadCount, 1) workers. Throws std::system_error when a thread cannot start.
  explicit ServicePool(std::size_t threadCount);
  ~ServicePool();
  ServicePool(const ServicePool&) = delete;
  ServicePool& operator=(const ServicePool&) = delete;

  // False when a job of that name is queued or running, or the pool is stopping.
  bool post(const std::string& name, Job job);
  // Sets the cancel flag of the queued or running job of that name; false when there is none.
  bool cancel(const std::string& name);
  // Cancels everything, lets the workers run what is queued (each job with its flag set) and joins
  // them. Later posts are refused.
  void stop();

 private:
  struct Task {
    std::string name;
    Job job;
    // Shared with the running entry, so that it outlives the queue's copy while the job runs.
    std::shared_ptr<std::atomic<bool>> cancelled;
  };
  struct Running {
    std::string name;
    std::shared_ptr<std::atomic<bool>> cancelled;
  };

  void work(std::size_t index);
  void run(const Task& task);

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::deque<Task> queue_;
  std::vector<Running> running_;
  std::vector<std::thread> threads_;
};

}  // namespace tessaro::audio_engine::engine
