#pragma once
// What a work that left the runtime's pool for a thread of its own (track_worker.h) shares between
// that thread and the JavaScript thread: whether it is done, the thread-safe function that takes its
// completion back once the JavaScript thread has made it, and the flag that ends its waits
// (LockedFile::WaitsEndWith). The teardown of its environment sets the flag, as does the program's
// exit, for every such work, which then waits a moment for their threads to leave what they read, so
// that none reads on into the teardown of the program's objects.
#include <atomic>
#include <memory>
#include <mutex>

#include <napi.h>

class WorkElsewhere {
 public:
  // A work whose thread is about to start; registered for the program's exit until it is done.
  static std::shared_ptr<WorkElsewhere> begin();

  // On the work's thread, once it is done: its completion goes to the JavaScript thread where that
  // thread has handed it over; else it goes there once handed over.
  void done() noexcept;
  // On the JavaScript thread: the completion's way back, called at once where the work is done.
  void awaitCompletion(napi_threadsafe_function completion) noexcept;
  // On the JavaScript thread, as the environment goes: the waits end, and nothing is sent back.
  void environmentEnds() noexcept;

  const std::atomic<bool>& ended() const noexcept { return ended_; }

 private:
  friend class WorkElsewhereExit;
  std::mutex mutex_;
  bool done_ = false;
  napi_threadsafe_function completion_ = nullptr;
  std::atomic<bool> ended_{false};
};
