/*
 * Runs named jobs on a fixed set of worker threads fed from one queue. post() queues a task with a
 * fresh cancel flag; a worker moves it to the running list, runs it without the lock and then
 * removes the entry, which frees the name. One mutex guards the queue, the running list and the
 * stopping flag, while the cancel flags are atomic, so a job can poll its own without the lock.
 */
#include "engine/engine/services/service_pool.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "engine/core/threads/cancelled.h"
#include "engine/core/system/log.h"
#include "engine/core/threads/thread_category.h"
#include "engine/core/threads/thread_names.h"

namespace tessaro::audio_engine::engine {

ServicePool::ServicePool(std::size_t threadCount) {
  const std::size_t count = std::max<std::size_t>(threadCount, 1);
  try {
    for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this, i] { work(i); });
  } catch (...) {
    // No destructor runs for an object whose constructor throws, and destroying a joinable
    // std::thread terminates the process, so the threads already started are joined here.
    stop();
    throw;
  }
}

ServicePool::~ServicePool() { stop(); }

bool ServicePool::post(const std::string& name, Job job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    const auto named = [&](const auto& entry) { return entry.name == name; };
    if (std::any_of(queue_.begin(), queue_.end(), named) || std::any_of(running_.begin(), running_.end(), named)) {
      return false;
    }
    queue_.push_back({name, std::move(job), std::make_shared<std::atomic<bool>>(false)});
  }
  wake_.notify_one();
  return true;
}

bool ServicePool::cancel(const std::string& name) {
  std::unique_lock lock(mutex_);
  for (Task& task : queue_) {
    if (task.name != name) continue;
    task.cancelled->store(true);
    lock.unlock();
    wake_.notify_one();
    return true;
  }
  for (Running& entry : running_) {
    if (entry.name != name) continue;
    entry.cancelled->store(true);
    return true;
  }
  return false;
}

void ServicePool::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (Task& task : queue_) task.cancelled->store(true);
    for (Running& entry : running_) entry.cancelled->store(true);
  }
  wake_.notify_all();
  // Joined without the lock, since the workers need it to take the queued tasks and to remove
  // their running entries.
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  std::lock_guard lock(mutex_);
  threads_.clear();
  running_.clear();
  queue_.clear();
}

void ServicePool::work(std::size_t index) {
  core::setThreadName(core::threadName("services", static_cast<std::int64_t>(index) + 1));
  core::setThreadPriority(core::ThreadPriority::belowNormal);
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [&] { return !queue_.empty() || stopping_; });
    // The queue is tested, not stopping_, so a stop still lets the workers empty the queue.
    if (queue_.empty()) return;
    auto chosen = std::find_if(queue_.begin(), queue_.end(), [](const Task& task) { return task.cancelled->load(); });
    // With a, b and c queued and only c cancelled, the order taken is c, a, b.
    if (chosen == queue_.end()) chosen = queue_.begin();
    Task task = std::move(*chosen);
    queue_.erase(chosen);
    // Entered under the same lock that took the task off the queue, so post() and cancel() find
    // the name in one list or the other.
    running_.push_back({task.name, task.cancelled});
    lock.unlock();
    run(task);
    // The job's captures go before the name can be posted again.
    task.job = nullptr;
    lock.lock();
    // Searched again by the flag's address, since other workers may have added or erased entries
    // while the lock was released.
    const auto entry = std::find_if(running_.begin(), running_.end(),
                                    [&](const Running& running) { return running.cancelled == task.cancelled; });
    if (entry != running_.end()) running_.erase(entry);
  }
}

void ServicePool::run(const Task& task) {
  // An exception leaving a thread's function would terminate the process, so each kind is caught
  // here and the worker goes on.
  try {
    task.job(*task.cancelled);
  } catch (const core::Cancelled&) {
    // A cancelled job ends quietly.
  } catch (const std::exception& error) {
    core::log(core::LogLevel::error, "a job \"" + task.name + "\" failed: " + error.what());
  } catch (...) {
    core::log(core::LogLevel::error, "a job \"" + task.name + "\" failed: an unknown exception");
  }
}

}  // namespace tessaro::audio_engine::engine
