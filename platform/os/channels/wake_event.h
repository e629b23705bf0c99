#pragma once
// Wake-up events (CreateEvent, SetEvent, ResetEvent, WaitForSingleObject) on an eventfd, which
// can be handed to another process like any descriptor.
#include <chrono>
#include <optional>

#include "platform/os/descriptors/unique_fd.h"

namespace tessaro::platform::os {

enum class ResetMode {
  automatic,  // a wait that sees the event signalled resets it: one signal releases one waiter
  manual,     // the event stays signalled until reset()
};

// The reset mode belongs to each handle, not to the descriptor: both processes that share an event
// adopt it with the same mode. signal() neither blocks nor allocates, so a real-time thread may
// call it.
class WakeEvent {
 public:
  WakeEvent() = default;
  // Throws std::system_error ("eventfd failed").
  explicit WakeEvent(ResetMode mode, bool initiallySignalled = false);
  // Takes over an event descriptor received from another process (inherited or passed).
  static WakeEvent adopt(UniqueFd fd, ResetMode mode);

  // Throws std::system_error ("write failed") only for a descriptor that is not an event.
  void signal();
  void reset();
  // True when the event was signalled within the time-out (zero: only looks); an automatic event
  // is then reset. Throws std::system_error.
  bool wait(std::chrono::nanoseconds timeout);
  void wait();

  int fd() const noexcept { return fd_.get(); }
  bool valid() const noexcept { return fd_.valid(); }
  ResetMode mode() const noexcept { return mode_; }
  // A new descriptor for the same event, to hand to another process.
  UniqueFd duplicate() const { return UniqueFd::duplicate(fd_.get()); }

 private:
  bool waitUntil(std::optional<std::chrono::steady_clock::time_point> deadline);
  bool consume();

  UniqueFd fd_;
  ResetMode mode_ = ResetMode::automatic;
};

}  // namespace tessaro::platform::os
