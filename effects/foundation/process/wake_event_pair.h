#pragma once
// Two automatic wake-up events (eventfds), one per direction, through which the engine side and the
// plug-in host wake each other for every block of a lane. The creator hands duplicates to its peer
// (attached to a channel message); the peer adopts them crossed over.
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "effects/foundation/process/owned_handle.h"
#include "platform/os/channels/wake_event.h"

namespace tessaro {

class WakeEventPair {
 public:
  struct Created;

  WakeEventPair() = default;
  WakeEventPair(WakeEventPair&& other) noexcept;
  WakeEventPair& operator=(WakeEventPair&& other) noexcept;
  WakeEventPair(const WakeEventPair&) = delete;
  WakeEventPair& operator=(const WakeEventPair&) = delete;
  ~WakeEventPair() = default;

  static std::optional<Created> create(std::string& error);
  // Adopts exactly two handles from the creator: entry 1 becomes this side's signal event, entry 0 its
  // wait event.
  static std::optional<WakeEventPair> fromInherited(std::vector<OwnedHandle> handles, std::string& error);

  // Wakes the peer; true on success. Neither blocks nor allocates.
  bool signal();
  // Waits for the peer; a negative time-out waits without limit. True only when the peer's signal came.
  bool wait(int timeoutMs);

  // Ends the pair for its waiter: marks it closed and wakes a wait in progress, which then reports false.
  void close();
  bool closed() const noexcept { return closed_.load(std::memory_order_acquire); }

  // The lanes' ring buffers hold these as plain callbacks with the pair as context.
  static bool wakePeer(void* pair);
  // True only when the wait saw the peer's signal and the pair is not closed.
  static bool waitForPeer(void* pair, int timeoutMs);
  // Waits as waitForPeer does, but a wait that ends at its time-out only means a late peer: false
  // only once the pair is closed. Whether the peer is gone is for its supervisor to decide.
  static bool waitWhileOpen(void* pair, int timeoutMs);

 private:
  platform::os::WakeEvent signalEvent_;
  platform::os::WakeEvent waitEvent_;
  std::atomic<bool> closed_{false};
};

struct WakeEventPair::Created {
  WakeEventPair pair;
  // Entry 0 duplicates the creator's signal event, entry 1 its wait event; both close-on-exec.
  std::vector<OwnedHandle> peerHandles;
};

}  // namespace tessaro
