#pragma once
// The client lock: a recursive lock whose holder can leave every level it holds for a while (the
// sign-out waits for request completions that need the lock) and take them back. Callbacks raised
// under it run once the thread has left it (DeferredCallbacks).
#include <atomic>
#include <mutex>
#include <thread>

namespace beatport {

class ClientLock {
 public:
  void lock();
  void unlock();
  bool heldByCurrentThread() const noexcept { return owner_.load() == std::this_thread::get_id(); }
  // Leaves every level the calling thread holds; the number of levels, 0 when it held none.
  int releaseAll();
  void reacquire(int levels);

 private:
  std::recursive_mutex mutex_;
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;
};

}  // namespace beatport
