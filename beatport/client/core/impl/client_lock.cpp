#include "beatport/client/core/impl/client_lock.h"

#include "beatport/client/core/support/deferred_callbacks.h"

namespace beatport {

void ClientLock::lock() {
  mutex_.lock();
  owner_.store(std::this_thread::get_id());
  ++depth_;
  DeferredCallbacks::lockTaken();
}

void ClientLock::unlock() {
  if (--depth_ == 0) owner_.store(std::thread::id());
  mutex_.unlock();
  DeferredCallbacks::lockLeft();
}

int ClientLock::releaseAll() {
  if (!heldByCurrentThread()) return 0;
  const int levels = depth_;
  for (int i = 0; i < levels; ++i) unlock();
  return levels;
}

void ClientLock::reacquire(int levels) {
  for (int i = 0; i < levels; ++i) lock();
}

}  // namespace beatport
