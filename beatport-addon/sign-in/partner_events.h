#pragma once
// The one listener slot of a client's events: the owner's event adapter offers every event to the
// installed handler first, under the lock; a handler that returns true consumes the event.
#include <functional>
#include <mutex>
#include <string>

#include "beatport/client/core/status_codes.h"

struct PartnerEvents {
  std::mutex lock;
  std::function<bool(beatport::partnerEvent event, const std::string& message)> handler;

  // The owner's adapter: true when the installed handler consumed the event.
  bool offer(std::int32_t event, const std::string& message);
};
