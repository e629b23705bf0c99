#pragma once
// The library's callbacks to its host (reader reports, client events) run with none of the
// library's locks held, so that a host may wait in a callback for a thread that needs one of them.
// A callback raised while the calling thread holds the client lock or an asset's gate is queued on
// that thread and runs as soon as the thread has left the last of them; raised outside them, it
// runs at once. The locks tell this class when they are taken and left.
#include <functional>

namespace beatport {

class DeferredCallbacks {
 public:
  // Runs the call now, or queues it until the calling thread holds none of the library's locks.
  static void deliver(std::function<void()> call);

  // Called by the library's locks once taken and once left; leaving the last runs the queue.
  static void lockTaken() noexcept;
  static void lockLeft();
};

}  // namespace beatport
