/*
 * Spreads a batch of indices over the workers and the caller of run, with one mutex guarding the
 * batch's fields. run publishes the batch under a new generation number and wakes the workers;
 * they and run itself then claim indices in work, which drops the lock only while a job executes.
 * run waits until finished reaches count, so the caller's job outlives every use of the job
 * pointer.
 */
#include "effects/lanes/threads/lane_thread_pool.h"

#include <algorithm>
#include <utility>

#include "platform/os/threads/processor_affinity.h"
#include "platform/os/threads/thread_identity.h"

LaneThreadPool::LaneThreadPool(int threadCount) {
  workers.reserve(std::size_t(std::max(threadCount, 0)));
  try {
    for (int i = 0; i < threadCount; ++i) workers.emplace_back([this] { workerLoop(); });
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stop = true;
    }
    workAvailable.notify_all();
    // Destroying a joinable std::thread terminates the process, so the threads already started are
    // joined before the exception leaves.
    for (std::thread& worker : workers) worker.join();
    throw;
  }
}

LaneThreadPool::~LaneThreadPool() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
  }
  workAvailable.notify_all();
  for (std::thread& worker : workers) worker.join();
}

int LaneThreadPool::defaultThreadCount() {
  const int hardware = tessaro::platform::os::allowedProcessorCount();
  return std::clamp(hardware - 1, 1, 7);
}

void LaneThreadPool::work(std::unique_lock<std::mutex>& lock, std::uint64_t batch) {
  while (generation == batch && job != nullptr && nextIndex < count) {
    // Claimed while the lock is held, so no two threads get the same index.
    const std::size_t index = nextIndex++;
    const auto* current = job;
    lock.unlock();
    std::exception_ptr thrown;
    try {
      (*current)(index);
    } catch (...) {
      thrown = std::current_exception();
    }
    lock.lock();
    if (thrown != nullptr && failure == nullptr) failure = thrown;
    if (++finished == count) batchFinished.notify_all();
  }
}

void LaneThreadPool::workerLoop() {
  // A name of its own: made from a render thread, the worker would otherwise carry the render
  // thread's name.
  tessaro::platform::os::setCurrentThreadName("tso.fx.lane");
  std::uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    workAvailable.wait(lock, [&] { return stop || generation != seen; });
    if (stop) return;
    seen = generation;
    work(lock, seen);
  }
}

void LaneThreadPool::run(std::size_t n, const std::function<void(std::size_t)>& batchJob) {
  if (n == 0) return;
  std::unique_lock<std::mutex> lock(mutex);
  const std::uint64_t batch = ++generation;
  count = n;
  job = &batchJob;
  nextIndex = 0;
  finished = 0;
  failure = nullptr;
  lock.unlock();
  workAvailable.notify_all();
  lock.lock();
  work(lock, batch);
  // With no index left to claim, other threads may still be inside their jobs.
  batchFinished.wait(lock, [&] { return finished == count; });
  job = nullptr;
  // Emptied here so that the pool doesn't keep the exception object alive after the batch.
  const std::exception_ptr thrown = std::exchange(failure, nullptr);
  lock.unlock();
  if (thrown != nullptr) std::rethrow_exception(thrown);
}
