/*
 * Lets two processes wake each other through a pair of events, one per direction, plus a closed
 * flag that belongs to this side alone. The creator duplicates both events, and the peer adopts
 * them in crossed order, so that one side's signal ends the other's wait. Signalling and waiting
 * turn system errors into false, and the static functions adapt them to callbacks that carry the
 * pair as a void pointer.
 */
#include "effects/foundation/process/wake_event_pair.h"

#include <chrono>
#include <utility>

#include "effects/foundation/process/os_error_text.h"

namespace tessaro {

using platform::os::ResetMode;
using platform::os::WakeEvent;

// An atomic cannot be moved, so its value is carried over. The move as a whole is not atomic: no
// other thread may use either pair meanwhile.
WakeEventPair::WakeEventPair(WakeEventPair&& other) noexcept
    : signalEvent_(std::move(other.signalEvent_)),
      waitEvent_(std::move(other.waitEvent_)),
      closed_(other.closed_.load(std::memory_order_acquire)) {}

WakeEventPair& WakeEventPair::operator=(WakeEventPair&& other) noexcept {
  if (this != &other) {
    signalEvent_ = std::move(other.signalEvent_);
    waitEvent_ = std::move(other.waitEvent_);
    closed_.store(other.closed_.load(std::memory_order_acquire), std::memory_order_release);
  }
  return *this;
}

std::optional<WakeEventPair::Created> WakeEventPair::create(std::string& error) {
  Created created;
  try {
    created.pair.signalEvent_ = WakeEvent(ResetMode::automatic);
    created.pair.waitEvent_ = WakeEvent(ResetMode::automatic);
  } catch (const std::system_error& failure) {
    error = osErrorText(failure);
    return std::nullopt;
  }
  try {
    // The order must match fromInherited. If it were swapped on one side only, both sides would
    // signal the same event and wait on the other, and neither would ever wake.
    created.peerHandles.emplace_back(created.pair.signalEvent_.duplicate());
    created.peerHandles.emplace_back(created.pair.waitEvent_.duplicate());
  } catch (const std::system_error& failure) {
    error = osErrorText(failure);
    return std::nullopt;
  }
  return created;
}

std::optional<WakeEventPair> WakeEventPair::fromInherited(std::vector<OwnedHandle> handles, std::string& error) {
  // Checked before a descriptor is taken out. The vector is held by value, so rejected handles end
  // with this call.
  if (handles.size() != 2 || !handles[0] || !handles[1]) {
    error = "Expected two wake-up events";
    return std::nullopt;
  }
  WakeEventPair pair;
  try {
    pair.signalEvent_ = WakeEvent::adopt(handles[1].takeFd(), ResetMode::automatic);
    pair.waitEvent_ = WakeEvent::adopt(handles[0].takeFd(), ResetMode::automatic);
  } catch (const std::system_error& failure) {
    error = osErrorText(failure);
    return std::nullopt;
  }
  return pair;
}

bool WakeEventPair::signal() {
  if (!signalEvent_.valid()) return false;
  try {
    signalEvent_.signal();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

bool WakeEventPair::wait(int timeoutMs) {
  if (!waitEvent_.valid()) return false;
  try {
    if (timeoutMs < 0) {
      waitEvent_.wait();
      return true;
    }
    return waitEvent_.wait(std::chrono::milliseconds(timeoutMs));
  } catch (const std::system_error&) {
    return false;
  }
}

void WakeEventPair::close() {
  // The flag is set before the event is signalled. In the reverse order a waiter could wake, still
  // read the pair as open and take the wake-up for the peer's.
  closed_.store(true, std::memory_order_release);
  if (!waitEvent_.valid()) return;
  try {
    waitEvent_.signal();
  } catch (const std::system_error&) {
    // A waiter then ends at its time-out and sees the pair closed.
  }
}

bool WakeEventPair::wakePeer(void* pair) { return static_cast<WakeEventPair*>(pair)->signal(); }

bool WakeEventPair::waitForPeer(void* pair, int timeoutMs) {
  auto* self = static_cast<WakeEventPair*>(pair);
  // Closing signals the same event as the peer does, so a successful wait alone does not prove
  // that the peer came. The flag, read after the wait, tells the two apart.
  const bool woken = self->wait(timeoutMs);
  return woken && !self->closed();
}

bool WakeEventPair::waitWhileOpen(void* pair, int timeoutMs) {
  auto* self = static_cast<WakeEventPair*>(pair);
  self->wait(timeoutMs);
  return !self->closed();
}

}  // namespace tessaro
