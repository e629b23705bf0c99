#pragma once
// A fixed set of worker threads that runs one job for each index of a batch (one index per lane) and
// returns when all have run; the calling thread works on the batch too. One batch at a time: the
// owners serialise their calls of run.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class LaneThreadPool {
 public:
  explicit LaneThreadPool(int threadCount);
  // Must not run on one of the pool's threads.
  ~LaneThreadPool();
  LaneThreadPool(const LaneThreadPool&) = delete;
  LaneThreadPool& operator=(const LaneThreadPool&) = delete;

  // Calls job(i) once for every i below n, on whichever thread claims it first. When a job throws,
  // the other indices still run and the first exception is rethrown here once all have returned.
  void run(std::size_t n, const std::function<void(std::size_t)>& job);

  int getThreadCount() const noexcept { return int(workers.size()); }
  // The owners' default: the processors this process may run on - 1, at least 1, at most 7.
  static int defaultThreadCount();

 private:
  void workerLoop();
  // Claims and runs indices of the given generation until none is left.
  void work(std::unique_lock<std::mutex>& lock, std::uint64_t batch);

  std::vector<std::thread> workers;
  std::mutex mutex;
  std::condition_variable workAvailable;
  std::condition_variable batchFinished;
  const std::function<void(std::size_t)>* job = nullptr;
  std::size_t count = 0;
  std::size_t nextIndex = 0;
  std::size_t finished = 0;
  std::uint64_t generation = 0;
  bool stop = false;
  std::exception_ptr failure;
};
