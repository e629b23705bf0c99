#pragma once
// The sign-in flow: the client library signs in asynchronously and reports by event; this turns it
// into a blocking call with bounded waits, and recovers from the online sign-in's unknown-error
// failure by writing back the saved login files that the attempt deleted and signing in offline.
#include <cstdint>
#include <functional>
#include <string>

#include "beatport-addon/sign-in/partner_events.h"
#include "beatport-addon/sign-in/sign_in_result.h"
#include "beatport/client/core/client.h"

// One attempt: installs the listener, runs the action, waits.
SignInResult runSignInStep(PartnerEvents& events, const std::function<void()>& action, std::int64_t timeoutMs,
                           const std::function<bool()>& cancel,
                           const std::function<bool(std::int32_t, const std::string&)>& predicate);

// Event 3 with the library's unknown-error text.
bool isUnknownLoginFailure(std::int32_t event, const std::string& message);

struct VendorSignIn {
  using Forward = std::function<void(std::int32_t event, const std::string& message)>;

  // Signs in the user whose login is saved in the data folder.
  static SignInResult savedUser(beatport::client& owner, PartnerEvents& events, const std::string& dataFolder,
                                const Forward& onEvent, const std::function<bool()>& cancel, const SignInTimeouts& timeouts);
  // Finishes a login with an OAuth authorization code and the verifier of its authorization address.
  static SignInResult withCode(beatport::client& owner, PartnerEvents& events, const std::string& dataFolder,
                               const std::string& code, const std::string& codeVerifier, const std::function<bool()>& cancel,
                               const SignInTimeouts& timeouts);
};
