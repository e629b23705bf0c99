#pragma once
// What a client is made with besides its credentials: the partner values (configuration keys) and
// the waits of its background work, which tests shorten.
#include <chrono>

#include "beatport/client/core/settings/config.h"

namespace beatport {

struct ClientTimings {
  // enableGuestMode's wait for the anonymous token.
  std::chrono::milliseconds guestTokenWait{30000};
  // The event sender looks for stored events at least this often.
  std::chrono::milliseconds eventSenderWait{60000};
  // A play session ends after this long without a counted step.
  std::chrono::milliseconds sessionIdleTimeout{600000};
  // The proactive refresh waits this long for a new expiry, and this long again before a retry.
  std::chrono::milliseconds refreshRetryWait{30000};
  // The device link's heartbeat period.
  std::chrono::milliseconds heartbeatInterval{1000};
  // The sign-out lets request completions run for this long with the dispatcher closed.
  std::chrono::milliseconds signOutPause{100};
};

struct ClientOptions {
  PartnerValues partner;
  ClientTimings timings;
};

}  // namespace beatport
