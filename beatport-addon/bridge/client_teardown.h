#pragma once
// The scoped stop of a context's track work: from its start no new lease is handed out, and it waits
// (up to its limit) for the running leases to end before the caller removes the client or changes
// its stored state. Work still running after the limit keeps its own reference to the client.
#include <chrono>

#include "beatport-addon/bridge/track_context.h"

class ClientTeardown {
 public:
  static constexpr std::chrono::milliseconds kDefaultWait{2000};

  explicit ClientTeardown(TrackContext& context, std::chrono::milliseconds wait = kDefaultWait);
  ~ClientTeardown();
  ClientTeardown(const ClientTeardown&) = delete;
  ClientTeardown& operator=(const ClientTeardown&) = delete;

  bool tookTrackWork() const noexcept { return taken_; }

 private:
  TrackContext& context_;
  bool taken_ = false;
};
