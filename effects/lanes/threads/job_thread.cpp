/*
 * Hands one job at a time to the worker, with posted, done, stop, slot and failure all guarded by
 * one mutex. post fills the slot and wakes the worker, which runs the job unlocked and then marks
 * it done; collect waits for that and frees the slot.
 */
#include "effects/lanes/threads/job_thread.h"

#include <utility>

#include "platform/os/threads/thread_identity.h"

JobThread::JobThread() {
  // In the body: the loop uses the members declared after the thread.
  worker = std::thread([this] { workerLoop(); });
}

JobThread::~JobThread() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
  }
  workPosted.notify_all();
  worker.join();
}

bool JobThread::post(std::function<void()> job) {
  std::unique_lock<std::mutex> lock(mutex);
  if (posted && !done) return false;
  slot = std::move(job);
  posted = true;
  done = false;
  // Posting over a finished job that was never collected drops its exception.
  failure = nullptr;
  lock.unlock();
  workPosted.notify_all();
  return true;
}

bool JobThread::isPosted() {
  std::lock_guard<std::mutex> lock(mutex);
  return posted;
}

void JobThread::waitUntilDone() {
  std::unique_lock<std::mutex> lock(mutex);
  jobFinished.wait(lock, [this] { return !posted || done; });
}

void JobThread::collect() {
  std::unique_lock<std::mutex> lock(mutex);
  jobFinished.wait(lock, [this] { return !posted || done; });
  posted = false;
  const std::exception_ptr thrown = std::exchange(failure, nullptr);
  lock.unlock();
  if (thrown != nullptr) std::rethrow_exception(thrown);
}

void JobThread::workerLoop() {
  // A name of its own, as the lane pool's workers have.
  tessaro::platform::os::setCurrentThreadName("tso.fx.job");
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    workPosted.wait(lock, [this] { return stop || (posted && !done); });
    // Checked before the slot: a job not yet started at destruction is dropped, while a running
    // one is finished before join returns.
    if (stop) return;
    std::function<void()> job = std::move(slot);
    lock.unlock();
    std::exception_ptr thrown;
    try {
      job();  // an empty slot throws std::bad_function_call, which reaches collect
    } catch (...) {
      thrown = std::current_exception();
    }
    // Destroys the job's captures before done is set, so they are gone once a waiter returns.
    job = nullptr;
    lock.lock();
    failure = thrown;
    done = true;
    lock.unlock();
    jobFinished.notify_all();
    lock.lock();
  }
}
