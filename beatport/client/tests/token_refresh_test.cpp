// Token refresh: one refresh for every request that meets a 401 meanwhile, what a failed refresh
// means, and the renewal ahead of expiry.
#include <gtest/gtest.h>

#include <thread>

#include "beatport/client/core/impl/client_impl.h"
#include "beatport/client/core/support/file_system.h"
#include "beatport/client/http/request.h"
#include "beatport/client/tests/client_harness.h"

namespace beatport {
namespace {

using testing::AnswerLog;
using testing::EventLog;
using testing::ServiceHarness;

// Counts what the service has logged since the last clearLog(). Other grants posted to the same
// path, such as a code exchange, are left out by looking into the form body.
std::size_t refreshGrants(tessaro::testing::BeatportService& service) {
  std::size_t count = 0;
  for (const auto& item : service.requestsTo("POST", "/o/token/")) {
    if (item["body"].get<std::string>().find("grant_type=refresh_token") != std::string::npos) ++count;
  }
  return count;
}

// Polls every 20 ms against the steady clock, which changes of the system time don't move. The
// last look after the deadline catches a condition that came true during the final sleep.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

// The client that signedIn() returns belongs to the test body, so it is destroyed before the
// harness and the event log, which are members of the fixture.
class TokenRefresh : public ::testing::Test {
 protected:
  std::unique_ptr<client> signedIn(PartnerValues partner = {}, std::int64_t expiresIn = 3600) {
    harness.scriptSignIn(ServiceHarness::account(42), "access-1", "refresh-1", expiresIn);
    auto owner = harness.makeClient(events, std::move(partner));
    EXPECT_TRUE(harness.signIn(*owner, events));
    // Drops the sign-in's own requests, so that the tests count from zero.
    harness.service().clearLog();
    return owner;
  }
  ServiceHarness harness;
  EventLog events;
};

TEST_F(TokenRefresh, ThreeUnauthorizedAnswersShareOneRefresh) {
  auto owner = signedIn();
  // The 400 ms hold the refresh open long enough for the other 401 answers to arrive while it is
  // still running, which is the case under test.
  harness.service().route("POST", "/o/token/",
                          {{"delayMs", 400}, {"json", {{"access_token", "access-2"}, {"refresh_token", "refresh-2"}, {"expires_in", 3600}}}});
  // The answers are given in turn: the first three requests get 401, and the last entry has to
  // serve all three repeats.
  harness.service().route("GET", "/v4/catalog/tracks/1/",
                          nlohmann::json::array({{{"status", 401}}, {{"status", 401}}, {{"status", 401}}, {{"json", {{"results", nlohmann::json::array()}}}}}));
  AnswerLog answers;
  for (int i = 0; i < 3; ++i) owner->query(&AnswerLog::callback, &answers, std::make_unique<request>("/catalog/tracks/1/"));
  for (int i = 0; i < 3; ++i) {
    const auto answer = answers.next();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->code, toInt(QueryStatus::Success));
  }
  EXPECT_EQ(refreshGrants(harness.service()), 1u);
  const auto fetched = harness.service().requestsTo("GET", "/v4/catalog/tracks/1/");
  // Three requests refused with the old token and three repeats with the new one: 3 + 3 = 6.
  ASSERT_EQ(fetched.size(), 6u);
  int fresh = 0;
  for (const auto& item : fetched) fresh += item["headers"]["authorization"] == "Bearer access-2" ? 1 : 0;
  EXPECT_EQ(fresh, 3);
  // The new refresh token is polled for, so the test does not depend on its being stored before
  // the answers are delivered.
  EXPECT_TRUE(waitFor([&] { return owner->impl().readRefreshToken(42) == "refresh-2"; }));
}

TEST_F(TokenRefresh, AFailedRefreshEndsTheSignInOnlyWhenTheTokenIsRefused) {
  // Signing out and deleting the stored token are separate outcomes: invalid_grant does both, a
  // plain 401 from the token endpoint signs out but leaves the file, and a 500 does neither.
  struct Case {
    const char* name;
    nlohmann::json answer;
    bool signedOut;
    bool tokenKept;
    std::int32_t code;
  };
  const Case cases[] = {
      {"transient", {{"status", 500}}, false, true, toInt(QueryStatus::Unauthorized)},
      {"dead token", {{"status", 400}, {"json", {{"error", "invalid_grant"}}}}, true, false, toInt(QueryStatus::LoginRequired)},
      {"refused", {{"status", 401}}, true, true, toInt(QueryStatus::LoginRequired)},
  };
  for (const Case& item : cases) {
    // Each case gets its own service and client, since a case that ends signed out would spoil the
    // start of the next.
    ServiceHarness local;
    local.scriptSignIn(ServiceHarness::account(42));
    EventLog log;
    auto owner = local.makeClient(log);
    ASSERT_TRUE(local.signIn(*owner, log)) << item.name;
    // Set only after the sign-in has succeeded, so that the failure meets the refresh and not the
    // sign-in.
    local.service().route("POST", "/o/token/", item.answer);
    local.service().route("GET", "/v4/catalog/genres/", {{"status", 401}, {"json", {{"detail", "expired"}}}});
    AnswerLog answers;
    owner->query(&AnswerLog::callback, &answers, std::make_unique<request>("/catalog/genres/"));
    const auto answer = answers.next();
    ASSERT_TRUE(answer) << item.name;
    EXPECT_EQ(answer->code, item.code) << item.name;
    // The caller gets the body of the refused catalog request, whatever the token endpoint said.
    EXPECT_EQ(answer->text, R"({"detail":"expired"})") << item.name;
    EXPECT_EQ(owner->getState() == userState::SignedOut, item.signedOut) << item.name;
    EXPECT_EQ(isRegularFile(local.userFolder(42) + "/r.txt"), item.tokenKept) << item.name;
    // An expected event may take up to 5 seconds; where none is expected, the test waits 300 ms to
    // see that none comes.
    const auto event = log.next(std::chrono::milliseconds(item.signedOut ? 5000 : 300));
    if (item.signedOut) {
      ASSERT_TRUE(event) << item.name;
      EXPECT_EQ(event->code, toInt(partnerEvent::AuthorizationRequired)) << item.name;
    } else {
      EXPECT_FALSE(event) << item.name;
    }
  }
}

TEST_F(TokenRefresh, ARefreshGivenUpBySignOutHoldsUpNoLaterRefresh) {
  auto owner = signedIn();
  // With a delay of 3 seconds the refresh is still unanswered when the test signs out.
  harness.service().route("POST", "/o/token/", {{"delayMs", 3000}, {"json", {{"access_token", "late"}, {"refresh_token", "late"}}}});
  harness.service().route("GET", "/v4/catalog/genres/", {{"status", 401}});
  AnswerLog dropped;
  owner->query(&AnswerLog::callback, &dropped, std::make_unique<request>("/catalog/genres/"));
  // Signing out before the service has received the refresh would leave nothing to give up, so its
  // arrival is awaited first.
  ASSERT_TRUE(waitFor([&] { return refreshGrants(harness.service()) == 1; }));
  owner->logout();
  // Takes the event of the sign-out off the log; otherwise the next read would find it in place of
  // LoginSucceeded.
  events.next();
  // The next session's 401 is refreshed and answered, not queued behind the refresh that was given up.
  harness.scriptSignIn(ServiceHarness::account(42), "access-3", "refresh-3");
  owner->loginWithCode("code");
  const auto signedIn = events.next();
  ASSERT_TRUE(signedIn && signedIn->code == toInt(partnerEvent::LoginSucceeded));
  // One 401 and then a result: success is possible only if the new session's refresh ran and the
  // request was repeated.
  harness.service().route("GET", "/v4/catalog/genres/", nlohmann::json::array({{{"status", 401}}, {{"json", {{"results", nlohmann::json::array()}}}}}));
  AnswerLog answers;
  owner->query(&AnswerLog::callback, &answers, std::make_unique<request>("/catalog/genres/"));
  const auto answer = answers.next(std::chrono::seconds(5));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->code, toInt(QueryStatus::Success));
}

TEST_F(TokenRefresh, TokensAreRenewedAheadOfExpiry) {
  auto owner = signedIn({}, 2);  // renewed after half its lifetime
  harness.service().route("POST", "/o/token/", {{"json", {{"access_token", "access-2"}, {"refresh_token", "refresh-2"}, {"expires_in", 3600}}}});
  EXPECT_TRUE(waitFor([&] { return refreshGrants(harness.service()) == 1; }, std::chrono::seconds(5)));
  EXPECT_TRUE(waitFor([&] { return owner->impl().readRefreshToken(42) == "refresh-2"; }));
  // A renewal still timed by the first lifetime would come after 1 second, half of 2, so it would
  // show up within these 1.5 seconds as a second grant.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(refreshGrants(harness.service()), 1u);  // the new lifetime is an hour
}

TEST_F(TokenRefresh, WithoutProactiveRefreshOnlyGoingOnlineRenews) {
  auto owner = signedIn({{"proactive_refresh", "false"}}, 2);
  harness.service().route("POST", "/o/token/", {{"json", {{"access_token", "access-2"}, {"refresh_token", "refresh-2"}}}});
  // Outlasts the whole 2-second lifetime: neither the renewal point nor the expiry itself may
  // cause a refresh.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(refreshGrants(harness.service()), 0u);
  EXPECT_TRUE(owner->goOffline());
  EXPECT_EQ(owner->getState(), userState::Offline);
  EXPECT_TRUE(owner->goOnline());
  // No catalog request is made in this test, so the grant can only come from going online; it is
  // polled for, as goOnline() may return before the service has logged it.
  EXPECT_TRUE(waitFor([&] { return refreshGrants(harness.service()) == 1; }));
}

}  // namespace
}  // namespace beatport
