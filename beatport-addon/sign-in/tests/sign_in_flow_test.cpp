// The sign-in flow: its one-shot listener on its own, then whole sign-ins of a real client against
// the scripted account service, with logins saved into the data folder as a client leaves them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "beatport-addon/sign-in/sign_in_wait.h"
#include "beatport-addon/sign-in/tests/saved_login.h"
#include "beatport-addon/sign-in/vendor_sign_in.h"
#include "beatport/client/core/sign_in/code_verifier_slot.h"
#include "beatport/client/tests/client_harness.h"

namespace {

using beatport::testing::Event;
using beatport::testing::EventLog;
using beatport::testing::ServiceHarness;

// Has to equal the constant in vendor_sign_in.cpp byte for byte, because the flow recognises the
// one failure it recovers from by event 3 with exactly this text.
constexpr const char* kUnknownFailure = "Failed to login due to unknown error, please report this issue!";
constexpr const char* kCredentialsFailure = "Failed to login, check your credentials or user subscription plan!";

const std::function<bool()> kNeverCancel = [] { return false; };

// The owner's event adapter: the installed listener first, the application (app) for the rest.
struct Owner {
  PartnerEvents events;
  EventLog app;

  // The user pointer is the Owner that makeClient hands to the client, so it has to outlive that
  // client. A null text becomes an empty string before it is offered. An event for which offer
  // returns true stops here, so app holds just what the listener declined; that is how the tests
  // tell a held-back failure from a delivered one.
  static void adapter(beatport::client*, void* user, std::int32_t event, const char* text) {
    auto* owner = static_cast<Owner*>(user);
    const std::string message = text != nullptr ? text : "";
    if (!owner->events.offer(event, message)) owner->app.add(event, message);
  }
};

TEST(SignInWait, SettlesOnTheFirstEventAndPassesLaterOnesOn) {
  struct Case {
    const char* name;
    std::int32_t event;
    std::string text;
    bool acceptAll;
  };
  const std::vector<Case> cases = {
      {"a failure the predicate takes", 3, "why", true},
      {"a login address, not taken", 1, "https://127.0.0.1/o/authorize/", false},
      {"a sign-in, not taken", 0, "", false},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    PartnerEvents events;
    std::vector<bool> consumed;
    const auto predicate = [&](std::int32_t, const std::string&) { return item.acceptAll; };
    SignInResult result = runSignInStep(
        events,
        [&] {
          // Before the wait begins, and a second one that must not change the result.
          consumed.push_back(events.offer(item.event, item.text));
          // Both offers run inside the action, before the wait starts, so they count only because
          // runSignInStep creates its listener first. The accepting predicate would take this
          // second event too, yet it has to be refused because the attempt has already settled.
          consumed.push_back(events.offer(5, "later"));
        },
        1000, kNeverCancel, predicate);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.event, item.event);
    EXPECT_EQ(result.matched, item.acceptAll);
    // Event 1 puts its text into loginUrl and leaves message empty; event 3 with "why" does the
    // reverse.
    EXPECT_EQ(result.loginUrl, item.event == 1 ? item.text : "");
    EXPECT_EQ(result.message, item.event == 1 ? "" : item.text);
    // The accepting predicate gives {true, false}. The declining one gives {false, false},
    // although the first event still settles the wait: being consumed and being recorded are
    // separate things.
    EXPECT_EQ(consumed, (std::vector<bool>{item.acceptAll, false}));
    // The listener is gone with the attempt.
    EXPECT_FALSE(events.handler);
    EXPECT_FALSE(events.offer(3, "after"));
  }
}

TEST(SignInWait, TimesOutOrIsCancelledWithoutAnEvent) {
  PartnerEvents events;
  const auto silent = [] {};
  // With no event in 60 ms the status is 1. runSignInStep copies the event only for status 0, so
  // the 3 checked below is the default of SignInResult and not a reported failure; the empty
  // message tells the two apart.
  SignInResult timedOut = runSignInStep(events, silent, 60, kNeverCancel, nullptr);
  EXPECT_EQ(timedOut.status, 1);
  EXPECT_EQ(timedOut.event, 3);
  EXPECT_TRUE(timedOut.message.empty());

  std::atomic<bool> stop{false};
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    stop = true;
  });
  const auto started = std::chrono::steady_clock::now();
  // The flag turns true after about 80 ms while the limit is 20 seconds, so ending within 5
  // seconds shows that the cancel check is consulted during the wait and not just at its end.
  SignInResult cancelled = runSignInStep(events, silent, 20000, [&] { return stop.load(); }, nullptr);
  canceller.join();
  EXPECT_EQ(cancelled.status, 2);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

  // An event from another thread while the attempt waits.
  SignInResult woken = runSignInStep(
      events,
      [&] {
        // The action returns at once and the offer follows about 30 ms later, so this attempt can
        // settle only if an event offered on a different thread reaches the waiting one.
        std::thread([&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(30));
          events.offer(0, "");
        }).detach();
      },
      5000, kNeverCancel, nullptr);
  EXPECT_EQ(woken.status, 0);
  EXPECT_EQ(woken.event, 0);
}

TEST(SignInWait, OnlyTheUnknownErrorTextIsTheUnknownFailure) {
  EXPECT_TRUE(isUnknownLoginFailure(3, kUnknownFailure));
  EXPECT_FALSE(isUnknownLoginFailure(3, kCredentialsFailure));
  EXPECT_FALSE(isUnknownLoginFailure(6, kUnknownFailure));
  // The comparison is exact: one trailing space already makes it a different failure, just as
  // event 6 does with the right text.
  EXPECT_FALSE(isUnknownLoginFailure(3, std::string(kUnknownFailure) + " "));
}

class SignInFlow : public ::testing::Test {
 protected:
  // The slot is reached without an object and so is shared by the tests of this process; a
  // verifier left by an earlier test could otherwise be mistaken for one of this test.
  void SetUp() override { beatport::codeVerifierSlot::clear(); }

  // The client id has to be the one in SavedLogin's defaults, because the keys of the saved files
  // follow it; with another id the client could not read what saveLogin wrote. The client is a
  // local of the test body and so is destroyed before the fixture's owner and harness, which it
  // uses.
  std::unique_ptr<beatport::client> makeClient() {
    beatport::ClientOptions options{{}, beatport::testing::shortTimings()};
    return std::make_unique<beatport::client>(1, "test-client", "test-secret", nullptr, 0, &Owner::adapter, &owner,
                                              "tessaro://signed-in", harness.folder().c_str(), options);
  }
  SignInResult savedUser(beatport::client& client, SignInTimeouts timeouts = {}) {
    return VendorSignIn::savedUser(client, owner.events, harness.folder(), forward, kNeverCancel, timeouts);
  }
  void saveLogin(beatport::testing::SavedLogin login = {}) { beatport::testing::saveLogin(harness.folder(), login); }
  // The folder is that of user 42, the default userId of SavedLogin; a test that saves another
  // user needs another path.
  std::string loginFile(const char* name) const { return harness.userFolder(42) + "/" + name; }

  ServiceHarness harness;
  Owner owner;
  // The flow's forwarder of events it held back.
  std::vector<Event> forwarded;
  VendorSignIn::Forward forward = [this](std::int32_t event, const std::string& text) { forwarded.push_back({event, text}); };
};

TEST_F(SignInFlow, WithoutASavedLoginGivesTheAddressAndItsVerifier) {
  auto client = makeClient();
  const SignInResult result = savedUser(*client);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.event, 1);
  EXPECT_TRUE(result.message.empty());
  ASSERT_NE(result.loginUrl.find("/o/authorize/?"), std::string::npos) << result.loginUrl;
  EXPECT_FALSE(result.codeVerifier.empty());
  // The flow reads the slot after the address has come, so the result carries the verifier that
  // belongs to this address. A caller has to keep the two together for withCode.
  EXPECT_EQ(result.codeVerifier, beatport::codeVerifierSlot::read());
  // Not consumed: the application saw the address too.
  const auto seen = owner.app.next();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->code, 1);
  EXPECT_EQ(seen->text, result.loginUrl);
}

TEST_F(SignInFlow, ASavedLoginSignsInOnlineWithItsRefreshToken) {
  // The scripted answer hands out refresh-next, which differs from the saved token, so the body
  // check below proves that the token from the folder was sent and not the new one.
  harness.scriptSignIn(ServiceHarness::account(42), "access-42", "refresh-next");
  beatport::testing::SavedLogin login;
  login.refreshToken = "refresh-saved";
  saveLogin(login);
  auto client = makeClient();
  const SignInResult result = savedUser(*client);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.event, 0);
  EXPECT_FALSE(result.signedInOffline);
  // A verifier is read only when the result has a login address, and a sign-in with a refresh
  // token has none.
  EXPECT_TRUE(result.codeVerifier.empty());
  EXPECT_EQ(client->getState(), beatport::userState::Online);
  EXPECT_EQ(client->getMaximumDecks(), 4u);
  const auto grants = harness.service().requestsTo("POST", "/o/token/");
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_NE(grants[0]["body"].get<std::string>().find("refresh_token=refresh-saved"), std::string::npos);
  ASSERT_TRUE(owner.app.next());
  EXPECT_TRUE(forwarded.empty());
}

TEST_F(SignInFlow, ACredentialsFailureReachesTheApplicationAtOnce) {
  // A 400 with invalid_client leads to the credentials text, which isUnknownLoginFailure does not
  // match. The event is therefore not held back, no recovery runs, and restoredFiles stays 0.
  harness.service().route("POST", "/o/token/", {{"status", 400}, {"json", {{"error", "invalid_client"}}}});
  saveLogin();
  auto client = makeClient();
  const SignInResult result = savedUser(*client);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.event, 3);
  EXPECT_EQ(result.message, kCredentialsFailure);
  EXPECT_EQ(result.restoredFiles, 0);
  const auto seen = owner.app.next();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->text, kCredentialsFailure);
  EXPECT_TRUE(forwarded.empty());
  // A single grant request shows that a refused login is not tried again.
  EXPECT_EQ(harness.service().requestsTo("POST", "/o/token/").size(), 1u);
}

TEST_F(SignInFlow, AnUnknownFailureWritesTheLoginBackAndSignsInOffline) {
  harness.service().route("POST", "/o/token/", {{"status", 500}, {"body", "down"}});
  // A folder last used by an older library: the online attempt deletes the saved login before
  // its grant fails.
  beatport::testing::SavedLogin login;
  login.version = "v2.9.0";
  saveLogin(login);
  auto client = makeClient();
  const SignInResult result = savedUser(*client);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.event, 0);
  EXPECT_TRUE(result.signedInOffline);
  // The first attempt did match the predicate, but savedUser clears the flag before returning, so
  // callers don't see this inner state.
  EXPECT_FALSE(result.matched);
  // The snapshot was taken before the attempt deleted the files, so all three are missing at
  // recovery and all three are written back: u.txt, r.txt and l.txt.
  EXPECT_EQ(result.restoredFiles, 3);
  EXPECT_EQ(client->getState(), beatport::userState::Offline);
  for (const char* name : {"u.txt", "r.txt", "l.txt"}) EXPECT_TRUE(std::filesystem::exists(loginFile(name))) << name;
  // The application saw the offline sign-in only; the failure was never delivered.
  const auto seen = owner.app.next();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->code, 0);
  // The wait of 100 ms gives a wrongly delivered second event time to arrive before the log is
  // taken as empty.
  EXPECT_FALSE(owner.app.next(std::chrono::milliseconds(100)));
  EXPECT_TRUE(forwarded.empty());
}

TEST_F(SignInFlow, AnUnknownFailureOfAnIncompleteLoginIsDeliveredWithoutAnOfflineAttempt) {
  harness.service().route("POST", "/o/token/", {{"status", 503}, {"body", "busy"}});
  saveLogin();
  // Removed before the client starts, so the flow's snapshot lacks it as well. Recovery cannot
  // bring it back, the login counts as incomplete, and the offline attempt is skipped.
  std::filesystem::remove(loginFile("l.txt"));
  auto client = makeClient();
  const SignInResult result = savedUser(*client);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.event, 3);
  EXPECT_EQ(result.message, kUnknownFailure);
  EXPECT_FALSE(result.signedInOffline);
  // Recovery did run here; 0 means that no file of the snapshot was missing, as nothing was
  // deleted during this attempt.
  EXPECT_EQ(result.restoredFiles, 0);
  EXPECT_EQ(client->getState(), beatport::userState::SignedOut);
  // The listener had consumed the failure, so the forwarder is its only way out: it arrives there
  // once, and the application's own log stays empty.
  ASSERT_EQ(forwarded.size(), 1u);
  EXPECT_EQ(forwarded[0].code, 3);
  EXPECT_EQ(forwarded[0].text, kUnknownFailure);
  EXPECT_EQ(owner.app.size(), 0u);
}

TEST_F(SignInFlow, AnUnansweredSignInTimesOutWithoutAFallback) {
  // The answer takes 600 ms and the first wait ends after 100 ms, so the failure is bound to come
  // after the flow has returned.
  harness.service().route("POST", "/o/token/", {{"status", 500}, {"body", "late"}, {"delayMs", 600}});
  saveLogin();
  auto client = makeClient();
  SignInTimeouts timeouts;
  timeouts.first = 100;
  timeouts.fallback = 100;
  const SignInResult result = savedUser(*client, timeouts);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.event, 3);
  EXPECT_TRUE(result.message.empty());
  // The late failure reaches the application as usual, and nothing signs in offline.
  const auto late = owner.app.next(std::chrono::seconds(5));
  ASSERT_TRUE(late);
  // The listener ended with the attempt, so the late event is declined by offer and goes to the
  // application. Nobody is left to recover from it, hence the state stays SignedOut.
  EXPECT_EQ(late->text, kUnknownFailure);
  EXPECT_EQ(client->getState(), beatport::userState::SignedOut);
  EXPECT_TRUE(forwarded.empty());
}

TEST_F(SignInFlow, TheSaverProgramWritesALoginTheNextClientSignsIn) {
  // The saver is expected beside the running test binary, whose path comes from the Linux link
  // /proc/self/exe; moving one of them without the other breaks this test.
  const std::string saver = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "beatport_save_login").string();
  const auto run = [&](const std::string& arguments) {
    return std::system(("'" + saver + "' '" + harness.folder() + "' " + arguments + " 2>/dev/null").c_str());
  };
  // The account's id 43 contradicts user 42, so the program has to fail, and the next check shows
  // that it left no refresh token behind.
  EXPECT_NE(run("42 token-of-the-program '{\"id\": 43}'"), 0);
  EXPECT_FALSE(std::filesystem::exists(loginFile("r.txt")));
  // Without an account argument the program has to succeed; the login it leaves is then used by a
  // client made afterwards on the same folder.
  ASSERT_EQ(run("42 token-of-the-program"), 0);

  harness.scriptSignIn(ServiceHarness::account(42));
  auto client = makeClient();
  const SignInResult result = savedUser(*client);
  EXPECT_EQ(result.event, 0);
  const auto grants = harness.service().requestsTo("POST", "/o/token/");
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_NE(grants[0]["body"].get<std::string>().find("refresh_token=token-of-the-program"), std::string::npos);
}

TEST_F(SignInFlow, ACodeLoginExchangesTheGivenVerifierAndIsFoundByTheNextClient) {
  harness.scriptSignIn(ServiceHarness::account(42), "access-42", "refresh-42");
  {
    // The inner scope destroys this client before the next one opens the same folder, so what the
    // second client knows can come only from the files.
    auto client = makeClient();
    const SignInResult result =
        VendorSignIn::withCode(*client, owner.events, harness.folder(), "the-code", "verifier-from-the-address", kNeverCancel, {});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.event, 0);
    const auto grants = harness.service().requestsTo("POST", "/o/token/");
    ASSERT_EQ(grants.size(), 1u);
    const std::string body = grants[0]["body"];
    EXPECT_NE(body.find("code=the-code"), std::string::npos) << body;
    EXPECT_NE(body.find("code_verifier=verifier-from-the-address"), std::string::npos) << body;
  }
  // Forgets the code exchange, so that the count of one below covers just the second client's
  // request.
  harness.service().clearLog();
  auto next = makeClient();
  const SignInResult again = savedUser(*next);
  EXPECT_EQ(again.event, 0);
  EXPECT_EQ(next->getState(), beatport::userState::Online);
  const auto grants = harness.service().requestsTo("POST", "/o/token/");
  ASSERT_EQ(grants.size(), 1u);
  // refresh-42 was handed out in answer to the code exchange, so finding it here proves that the
  // first client stored it.
  EXPECT_NE(grants[0]["body"].get<std::string>().find("refresh_token=refresh-42"), std::string::npos);
}

TEST_F(SignInFlow, ACodeLoginsUnknownFailureWritesBackWhatItDeleted) {
  beatport::testing::SavedLogin login;
  // As in the saved-user case, the older version makes the attempt delete the saved files, which
  // gives withCode something to write back.
  login.version = "v2.9.0";
  saveLogin(login);
  harness.service().route("POST", "/o/token/", {{"status", 500}, {"body", "down"}});
  auto client = makeClient();
  const SignInResult result =
      VendorSignIn::withCode(*client, owner.events, harness.folder(), "the-code", "", kNeverCancel, {});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.event, 3);
  EXPECT_EQ(result.message, kUnknownFailure);
  EXPECT_FALSE(result.signedInOffline);
  // Restoring the files does not change the reported outcome: the caller still gets event 3, and
  // the earlier login is there for a later savedUser call.
  EXPECT_EQ(result.restoredFiles, 3);
  // No offline attempt follows a code login.
  EXPECT_EQ(client->getState(), beatport::userState::SignedOut);
  for (const char* name : {"u.txt", "r.txt", "l.txt"}) EXPECT_TRUE(std::filesystem::exists(loginFile(name))) << name;
}

}  // namespace
