/*
 * Splits a range into chunks that worker threads and the calling thread run together. parallelFor
 * publishes the job under mutex_, advances generation_ to wake the workers, then takes chunks
 * itself and waits for the rest. The mutex is released only while a chunk runs or a thread waits.
 * There is one set of job fields, so calls to parallelFor must not overlap.
 */
#include "engine/video/presets/equations/equations_pool.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "engine/core/threads/thread_category.h"
#include "engine/core/threads/thread_names.h"

namespace tessaro::audio_engine::video::bc {

EquationsPool::EquationsPool(std::size_t workers, std::chrono::milliseconds timeLimit) : timeLimit_(timeLimit) {
  try {
    for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this, i] { workerLoop(i); });
  } catch (...) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
    // A constructor that throws gets no destructor call, and destroying a joinable thread ends the
    // process, so the threads already started are joined here.
    for (auto& worker : workers_) worker.join();
    throw;
  }
}

EquationsPool::~EquationsPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void EquationsPool::workerLoop(std::size_t index) {
  core::setThreadName(core::threadName("bc", static_cast<std::int64_t>(index) + 1));
  core::setThreadPriority(core::ThreadPriority::aboveNormal);
  std::unique_lock lock(mutex_);
  std::uint64_t seen = 0;
  for (;;) {
    if (stopping_) return;
    // Comparing generations catches a job published while this worker was not waiting, and makes
    // spurious wake-ups harmless.
    if (generation_ == seen) {
      work_.wait(lock);
      continue;
    }
    seen = generation_;
    runChunks(lock);
  }
}

void EquationsPool::runChunks(std::unique_lock<std::mutex>& lock) {
  while (job_ && next_ < end_) {
    const auto begin = next_;
    const auto end = std::min(next_ + chunk_, end_);
    // The range is claimed before unlocking, so no two threads share items: 10 items in chunks of
    // 4 give 0-4, 4-8 and 8-10.
    next_ = end;
    ++active_;
    const Work* job = job_;
    lock.unlock();
    std::exception_ptr thrown;
    try {
      (*job)(begin, end);
    } catch (...) {
      thrown = std::current_exception();
    }
    lock.lock();
    if (thrown && !error_) {
      error_ = thrown;
      aborted_.store(true, std::memory_order_relaxed);
      // Stops further chunks from being handed out; those already running end early only if they
      // check aborted().
      next_ = end_;
    }
    --active_;
  }
  if (next_ >= end_ && active_ == 0) done_.notify_all();
}

void EquationsPool::parallelFor(std::uint64_t count, std::uint64_t chunk, const Work& work) {
  if (count == 0) return;
  // Without workers everything runs in the caller, with no time limit.
  if (workers_.empty()) {
    work(0, count);
    return;
  }
  std::unique_lock lock(mutex_);
  job_ = &work;
  end_ = count;
  chunk_ = chunk == 0 ? 1 : chunk;
  next_ = 0;
  active_ = 0;
  error_ = nullptr;
  aborted_.store(false, std::memory_order_relaxed);
  ++generation_;
  work_.notify_all();
  runChunks(lock);

  // The clock starts only after the caller has run out of chunks.
  const auto deadline = std::chrono::steady_clock::now() + timeLimit_;
  const bool finished = done_.wait_until(lock, deadline, [this] { return next_ >= end_ && active_ == 0; });
  if (finished) {
    job_ = nullptr;
    const auto error = std::exchange(error_, nullptr);
    lock.unlock();
    if (error) std::rethrow_exception(error);
    return;
  }
  next_ = end_;
  aborted_.store(true, std::memory_order_relaxed);
  // This wait has no limit: running chunks still use the caller's function, so returning earlier
  // would leave them a dangling pointer.
  done_.wait(lock, [this] { return active_ == 0; });
  job_ = nullptr;
  error_ = nullptr;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeLimit_).count();
  throw std::runtime_error("butterchurn's equations pool: a loop took more than " + std::to_string(seconds) + " s");
}

}  // namespace tessaro::audio_engine::video::bc
