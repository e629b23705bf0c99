#pragma once
// The renderer's own worker threads for parallel-safe per-pixel and per-point runs. The calling
// thread takes chunks too; a job whose chunks still run a time limit after the caller ran out of
// chunks to take is stopped and reported.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tessaro::audio_engine::video::bc {

class EquationsPool {
 public:
  using Work = std::function<void(std::uint64_t begin, std::uint64_t end)>;

  explicit EquationsPool(std::size_t workers, std::chrono::milliseconds timeLimit = std::chrono::seconds(60));
  ~EquationsPool();
  EquationsPool(const EquationsPool&) = delete;
  EquationsPool& operator=(const EquationsPool&) = delete;

  // Calls work for consecutive ranges of at most chunk items covering 0 to count - 1 and returns
  // when all are done; rethrows the first exception of a chunk, or throws the time-out error.
  void parallelFor(std::uint64_t count, std::uint64_t chunk, const Work& work);
  // True after a chunk threw or the time limit passed; work checks it between items.
  bool aborted() const { return aborted_.load(std::memory_order_relaxed); }
  std::size_t workerCount() const { return workers_.size(); }

 private:
  void workerLoop(std::size_t index);
  // Entered and left with the lock held.
  void runChunks(std::unique_lock<std::mutex>& lock);

  std::vector<std::thread> workers_;
  std::chrono::milliseconds timeLimit_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  const Work* job_ = nullptr;
  std::uint64_t end_ = 0;
  std::uint64_t chunk_ = 1;
  std::uint64_t next_ = 0;
  std::uint64_t active_ = 0;
  std::uint64_t generation_ = 0;
  std::exception_ptr error_;
  std::atomic<bool> aborted_{false};
  bool stopping_ = false;
};

}  // namespace tessaro::audio_engine::video::bc
