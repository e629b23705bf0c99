/*
 * Passes an event to the installed handler; without one the event stays unconsumed.
 */
#include "beatport-addon/sign-in/partner_events.h"

bool PartnerEvents::offer(std::int32_t event, const std::string& message) {
  std::lock_guard<std::mutex> guard(lock);
  return handler && handler(static_cast<beatport::partnerEvent>(event), message);
}
