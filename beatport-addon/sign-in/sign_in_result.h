#pragma once
// The outcome of one sign-in through the flow, and its waits.
#include <cstdint>
#include <string>

struct SignInTimeouts {
  std::int64_t first = 20000;    // milliseconds for the first attempt's event
  std::int64_t fallback = 5000;  // milliseconds for the offline fallback's event
};

struct SignInResult {
  std::int32_t status = 1;  // 0 an event settled it, 1 timed out, 2 cancelled
  std::int32_t event = 3;   // the settling beatport::partnerEvent
  std::string message;      // the settling event's text, except for event 1
  std::string loginUrl;     // event 1's text: the authorization address
  bool matched = false;
  bool signedInOffline = false;
  std::int32_t restoredFiles = 0;
  std::string codeVerifier;  // the verifier of loginUrl
};
