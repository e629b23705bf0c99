/*
 * Turns the client's event-driven login into calls that block until an event, a time limit or a
 * cancel. Both entry points snapshot the saved login files inside the action, start the login, and
 * let runSignInStep wait. When an attempt fails with the unknown-error text, files that went
 * missing are written back from the snapshot. Only savedUser then makes a second, offline attempt,
 * holding the first failure back until that attempt's outcome is known.
 */
#include "beatport-addon/sign-in/vendor_sign_in.h"

#include <memory>

#include "beatport-addon/sign-in/sign_in_wait.h"
#include "beatport/client/core/impl/client_impl.h"
#include "beatport/client/core/sign_in/code_verifier_slot.h"
#include "beatport/tracks/local_data.h"

namespace {

constexpr const char* kUnknownFailure = "Failed to login due to unknown error, please report this issue!";

}  // namespace

bool isUnknownLoginFailure(std::int32_t event, const std::string& message) { return event == 3 && message == kUnknownFailure; }

SignInResult runSignInStep(PartnerEvents& events, const std::function<void()>& action, std::int64_t timeoutMs,
                           const std::function<bool()>& cancel,
                           const std::function<bool(std::int32_t, const std::string&)>& predicate) {
  SignInResult result;
  // Must exist before the action runs, since the action may report its event before it returns.
  SignInWait wait(events, predicate);
  action();
  result.status = wait.wait(timeoutMs, cancel);
  if (result.status == 0) {
    const SignInWait::Settled settled = wait.settled();
    result.event = settled.event;
    result.message = settled.message;
    result.loginUrl = settled.loginUrl;
    result.matched = settled.matched;
  }
  return result;
}

SignInResult VendorSignIn::savedUser(beatport::client& owner, PartnerEvents& events, const std::string& dataFolder,
                                     const Forward& onEvent, const std::function<bool()>& cancel, const SignInTimeouts& timeouts) {
  LocalData::LoginSnapshot snapshot;
  bool recovered = false;
  std::int32_t restored = 0;
  const auto primary = [&] {
    // Has to precede the login call, which may delete these files; a later snapshot would have
    // nothing to restore.
    snapshot = LocalData::snapshotLoginFiles(dataFolder);
    beatport::codeVerifierSlot::clear();
    owner.loginWithSavedUser();
  };
  const auto fallback = [&] {
    beatport::codeVerifierSlot::clear();
    // The state may have changed since the failure, so a user who is already signed in is left
    // alone.
    if (owner.getState() == beatport::userState::SignedOut) {
      beatport::client_impl& impl = owner.impl();
      beatport::ClientGuard guard = impl.enter();
      if (guard) impl.restoreSavedUser(true);
    }
  };
  const auto recover = [&] {
    recovered = true;
    restored = LocalData::restoreMissing(snapshot);
    return LocalData::isSavedLoginComplete(dataFolder);
  };

  SignInResult first = runSignInStep(events, primary, timeouts.first, cancel, isUnknownLoginFailure);
  SignInResult result = first;
  if (first.matched) {
    SignInResult second;
    // If the login is incomplete, second keeps its defaults, whose event is 3, so the code below
    // takes the failure branch.
    if (recover()) second = runSignInStep(events, fallback, timeouts.fallback, cancel, nullptr);
    if (second.status == 0 && second.event == 0) {
      result = second;
      result.signedInOffline = true;
    } else {
      onEvent(first.event, first.message);
      // A cancel during the offline attempt is reported as such; if that attempt fails or times
      // out, the original failure is the more useful answer.
      result = second.status == 2 ? second : first;
    }
    result.matched = false;
  }
  result.restoredFiles = recovered ? restored : 0;
  if (!result.loginUrl.empty()) result.codeVerifier = beatport::codeVerifierSlot::read();
  return result;
}

SignInResult VendorSignIn::withCode(beatport::client& owner, PartnerEvents& events, const std::string& dataFolder,
                                    const std::string& code, const std::string& codeVerifier, const std::function<bool()>& cancel,
                                    const SignInTimeouts& timeouts) {
  LocalData::LoginSnapshot snapshot;
  const auto action = [&] {
    snapshot = LocalData::snapshotLoginFiles(dataFolder);
    // An empty verifier leaves the slot as it is, so one kept from an earlier address request
    // stays usable.
    if (!codeVerifier.empty()) beatport::codeVerifierSlot::write(codeVerifier);
    owner.loginWithCode(code.c_str());
  };
  SignInResult result = runSignInStep(events, action, timeouts.first, cancel, nullptr);
  // The null predicate consumed nothing, so the application has already seen this failure and it
  // needs no forwarding.
  if (result.status == 0 && isUnknownLoginFailure(result.event, result.message)) {
    result.restoredFiles = LocalData::restoreMissing(snapshot);
  }
  return result;
}
