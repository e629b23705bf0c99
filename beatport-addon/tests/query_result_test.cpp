// The wait of the add-on's catalogue requests against the scripted service, with short limits: an
// answer in time, a request that outlasts the wait, a sign-out during the wait, and the record of a
// request given up, which its late completion frees (seen through the heap meter's allocation
// functions).
#include "beatport-addon/bridge/query_result.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "beatport/client/http/request.h"
#include "beatport/client/tests/asset_fixture.h"
#include "testing/realtime/heap_meter.h"

namespace {

using namespace std::chrono_literals;
using beatport::testing::ServiceHarness;
using beatport::testing::SignedInClient;

// The total wait is 300 ms, with a sign-in check after each step of 50 ms.
constexpr bridge::QueryTimings kShort{300, 50};

class QueryWait : public ::testing::Test {
 protected:
  // Sends the request with the record as its completion's user data.
  void send(bridge::QueryResult* record, const std::string& path) {
    // The request gets a raw pointer while the test keeps the unique_ptr; awaitQueryResult settles
    // which side frees the record.
    user.owner().query(&bridge::QueryCallback, record, std::make_unique<beatport::request>(path));
  }

  // The free happens when the late completion runs, at a moment the test cannot know, so it polls
  // every 5 ms up to the limit.
  static bool freedWithin(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!tso::testing::freedWatched() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    return tso::testing::freedWatched();
  }

  ServiceHarness harness;
  SignedInClient user{harness};
};

TEST_F(QueryWait, AnAnswerInTimeFillsTheRecordThatStaysTheWorkers) {
  harness.service().route("GET", "/v4/catalog/quick/", {{"delayMs", 50}, {"json", {{"results", {1, 2}}, {"page", "1/2"}}}});
  auto owner = std::make_unique<bridge::QueryResult>();
  send(owner.get(), "/catalog/quick/");
  // The answer comes after about 50 ms of the 300 allowed, so the record stays with the caller and
  // owner is still set afterwards.
  bridge::awaitQueryResult(owner, kShort, [] { return true; });
  ASSERT_NE(owner, nullptr);
  EXPECT_TRUE(owner->done);
  EXPECT_EQ(owner->status, 0);
  ASSERT_TRUE(owner->result.has_value());
  EXPECT_EQ(*owner->result, nlohmann::json::array({1, 2})) << owner->result->dump();
  // The service's page text "1/2" is split into index 1 and count 2.
  EXPECT_EQ(owner->pageIndex, 1);
  EXPECT_EQ(owner->pageCount, 2);
}

TEST_F(QueryWait, ARequestGivenUpIsFreedByItsLateAnswer) {
  struct Case {
    const char* name;
    bool signedIn;
    const char* rejection;
    std::chrono::milliseconds earliest;
  };
  // The time-out has to use up the full 300 ms, whereas the sign-out is noticed at the first
  // check, after one step of 50 ms.
  for (const Case& entry : {Case{"time-out", true, "The query timed out", 300ms},
                            Case{"sign-out", false, "The user was signed out during the query", 50ms}}) {
    SCOPED_TRACE(entry.name);
    harness.service().route("GET", "/v4/catalog/slow/", {{"delayMs", 800}, {"json", {{"results", {{{"id", 7}}}}}}});
    auto owner = std::make_unique<bridge::QueryResult>();
    bridge::QueryResult* record = owner.get();
    // Watching starts before the request is sent, so no free can be missed.
    tso::testing::watchFree(record);
    send(record, "/catalog/slow/");
    const auto start = std::chrono::steady_clock::now();
    int checks = 0;
    try {
      bridge::awaitQueryResult(owner, kShort, [&] {
        ++checks;
        return entry.signedIn;
      });
      ADD_FAILURE() << "the wait ended without a rejection";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), entry.rejection);
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, entry.earliest);
    // On giving up, the wait lets go of the record, since the pending completion still holds its
    // address; freeing it here would leave that completion writing to freed memory.
    EXPECT_EQ(owner, nullptr);
    if (!entry.signedIn) {
      EXPECT_EQ(checks, 1);
    }
    // The wait ended after 300 ms at most and the answer takes 800, so the record has to be alive
    // still.
    EXPECT_FALSE(tso::testing::freedWatched()) << "freed before its completion came";
    // The answer comes after the wait was given up; its completion is the record's last user.
    EXPECT_TRUE(freedWithin(5s));
  }
}

TEST_F(QueryWait, ACompletionAtOnceNeedsNoWait) {
  user.owner().goOffline();
  auto owner = std::make_unique<bridge::QueryResult>();
  send(owner.get(), "/catalog/offline/");
  // The check reports a signed-out user, so any step of waiting would end in a rejection;
  // returning normally shows that a record already done is accepted first.
  bridge::awaitQueryResult(owner, kShort, [] { return false; });
  ASSERT_NE(owner, nullptr);
  EXPECT_NE(owner->status, 0);
  EXPECT_EQ(owner->error, "User is offline.");
}

TEST(QueryWaitSetting, AWholePositiveNumberOfMillisecondsSetsTheTotalAndAnythingElseKeepsTheDefaults) {
  const bridge::QueryTimings defaults;
  struct Case {
    const char* setting;  // nullptr: unset
    std::int64_t totalMs;
  };
  // 86400000 is the largest value taken and one more is refused. Zero, signs, fractions, units, a
  // leading space and numbers too long to hold fall back to the default as well.
  for (const Case& entry : {Case{"500", 500}, Case{"86400000", 86400000}, Case{nullptr, defaults.totalMs},
                            Case{"", defaults.totalMs}, Case{"0", defaults.totalMs}, Case{"-5", defaults.totalMs},
                            Case{"2.5", defaults.totalMs}, Case{"500ms", defaults.totalMs},
                            Case{" 500", defaults.totalMs}, Case{"86400001", defaults.totalMs},
                            Case{"99999999999999999999", defaults.totalMs}}) {
    SCOPED_TRACE(entry.setting == nullptr ? "unset" : entry.setting);
    if (entry.setting == nullptr) {
      ::unsetenv("TSO_BEATPORT_QUERY_TIMEOUT_MS");
    } else {
      ::setenv("TSO_BEATPORT_QUERY_TIMEOUT_MS", entry.setting, 1);
    }
    const bridge::QueryTimings timings = bridge::queryTimingsFromEnvironment();
    EXPECT_EQ(timings.totalMs, entry.totalMs);
    // The setting moves only the total; the interval between sign-in checks stays as it was.
    EXPECT_EQ(timings.stepMs, defaults.stepMs);
  }
  ::unsetenv("TSO_BEATPORT_QUERY_TIMEOUT_MS");
}

}  // namespace
