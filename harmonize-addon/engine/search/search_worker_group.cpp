/*
 * Starts threads that wait at a gate, which opens once, either to work or to abandon. Failures
 * inside a worker are stored under the mutex and rethrown by join on the caller's thread.
 */
#include "harmonize-addon/engine/search/search_worker_group.h"

#include <system_error>
#include <utility>

namespace tso::harmonize {

std::thread startStdThread(std::function<void()> body) { return std::thread(std::move(body)); }

SearchWorkerGroup::SearchWorkerGroup(ThreadStarter startThread) : startThread_(std::move(startThread)) {}

SearchWorkerGroup::~SearchWorkerGroup() {
  stop_.store(true, std::memory_order_relaxed);
  // Does nothing if start has already opened the gate; the stop flag is then what ends the
  // workers.
  release(true);
  joinThreads();
}

void SearchWorkerGroup::start(int count, std::function<void(int index)> work) {
  work_ = std::move(work);
  threads_.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
  try {
    for (int index = 0; index < count; ++index) {
      threads_.push_back(startThread_([this, index] { runWorker(index); }));
    }
  } catch (const std::system_error& error) {
    // The threads already started are waiting at the gate, so joining them before opening it would
    // block forever.
    release(true);
    joinThreads();
    throw std::system_error(error.code(), "search thread could not be started");
  } catch (...) {
    release(true);
    joinThreads();
    throw;
  }
  release(false);
}

void SearchWorkerGroup::join() {
  // Joined before the mutex is taken, because a failing worker needs it to store its exception.
  joinThreads();
  const std::lock_guard lock(mutex_);
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void SearchWorkerGroup::runWorker(int index) {
  {
    std::unique_lock lock(mutex_);
    gate_.wait(lock, [this] { return released_; });
    if (abandoned_) return;
  }
  // An exception leaving a thread's body would terminate the process.
  try {
    work_(index);
  } catch (...) {
    stop_.store(true, std::memory_order_relaxed);
    const std::lock_guard lock(mutex_);
    if (!failure_) failure_ = std::current_exception();
  }
}

void SearchWorkerGroup::release(bool abandon) {
  {
    const std::lock_guard lock(mutex_);
    // The first release decides; a later one cannot turn work into abandonment.
    if (released_) return;
    released_ = true;
    abandoned_ = abandon;
  }
  gate_.notify_all();
}

void SearchWorkerGroup::joinThreads() {
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

}  // namespace tso::harmonize
