/*
 * Exercises the holder's rules on who may use the client and when, with real clients that never
 * need a server. A client, a database check and a teardown limit one another: a check and a client
 * exclude each other, and a teardown refuses new leases while it lasts. Leases share ownership of
 * the client, so destroying it in the holder frees it only after the last lease has ended.
 */
#include "beatport-addon/bridge/client_holder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include "beatport-addon/bridge/client_teardown.h"
#include "beatport-addon/bridge/track_context.h"
#include "beatport/client/tests/client_harness.h"

namespace {

using namespace std::chrono_literals;

class TestContext final : public TrackContext {
 public:
  // The environment is set before any test creates a client. The addresses point at the local
  // machine, so a stray request could not reach the real service.
  TestContext() : holder_(0, nullptr, nullptr) {
    // Nothing is sent: the holder's clients only need a client id and a folder.
    setenv("TSO_BEATPORT_CLIENT_ID", "bridge-test", 1);
    setenv("TSO_BEATPORT_API_URL", "https://127.0.0.1:9/v4", 1);
    setenv("TSO_BEATPORT_AUTH_URL", "https://127.0.0.1:9", 1);
    log_.configure("", 0, 100, false, false);
  }
  BridgeLog& log() override { return log_; }
  ClientHolder& holder() override { return holder_; }
  void callDownloadProgressCallback(std::int64_t, std::int32_t, std::int32_t) override {}
  void callTrackLoadCallback(std::int64_t, std::int32_t, std::int32_t, std::int32_t) override {}

  bool logged(const std::string& text) {
    for (const std::string& line : log_.linesForTesting()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // Declared before the holder and therefore destroyed after it, so a client still held at the end
  // does not lose its folder first.
  beatport::testing::TempFolder folder;
  beatport::testing::TempFolder otherFolder;

 private:
  BridgeLog log_;
  ClientHolder holder_;
};

TEST(ClientHolder, MakesOneClientUntilDestroyedAndLeasesNeedIt) {
  TestContext context;
  ClientHolder& holder = context.holder();
  EXPECT_FALSE(holder.acquireTrackWork(true)) << "no client, no lease";

  holder.createClient(false, context.folder.path(), "app://redirect");
  const auto first = holder.client();
  ASSERT_TRUE(first);
  // A second create while a client exists changes nothing: the folder and the staging flag keep
  // the values of the first call.
  holder.createClient(true, context.otherFolder.path(), "app://other");
  EXPECT_EQ(holder.client(), first);
  EXPECT_EQ(holder.dataFolder(), context.folder.path());
  EXPECT_FALSE(holder.staging());
  EXPECT_TRUE(holder.acquireTrackWork(false));

  holder.destroyClient();
  EXPECT_FALSE(holder.client());
  holder.createClient(true, context.otherFolder.path(), "app://other");
  EXPECT_TRUE(holder.client());
  EXPECT_NE(holder.client(), first);
  EXPECT_TRUE(holder.staging());
  holder.destroyClient();
}

TEST(ClientHolder, ADatabaseCheckAndAClientExcludeEachOther) {
  TestContext context;
  ClientHolder& holder = context.holder();
  ASSERT_TRUE(holder.beginDatabaseCheck());
  try {
    // Creation has to throw here and not just return, as the caller would otherwise go on without
    // a client.
    holder.createClient(false, context.folder.path(), "app://redirect");
    FAIL() << "created during a check";
  } catch (const std::runtime_error& refusal) {
    EXPECT_STREQ(refusal.what(), "The local databases are being checked");
  }
  EXPECT_FALSE(holder.client());
  holder.endDatabaseCheck();
  holder.createClient(false, context.folder.path(), "app://redirect");
  EXPECT_FALSE(holder.beginDatabaseCheck());
  holder.destroyClient();
  EXPECT_TRUE(holder.beginDatabaseCheck());
  holder.endDatabaseCheck();
}

TEST(ClientTeardown, WaitsForLeasesUpToItsLimitAndTheLastLeaseFreesTheClient) {
  TestContext context;
  ClientHolder& holder = context.holder();
  holder.createClient(false, context.folder.path(), "app://redirect");

  // Kept on the heap so that the test can end the lease at a chosen moment with reset.
  auto lease = std::make_unique<TrackWorkLease>(holder.acquireTrackWork(true));
  ASSERT_TRUE(*lease);
  // A weak pointer watches the client's lifetime without prolonging it, which a shared one would
  // do.
  const std::weak_ptr<beatport::client> watched = lease->sharedClient();
  {
    // The lease outlasts the 50 ms, so the teardown gives up waiting and goes on without having
    // taken the track work.
    ClientTeardown teardown(context, 50ms);
    EXPECT_FALSE(teardown.tookTrackWork());
    EXPECT_TRUE(holder.isTearingDown());
    EXPECT_FALSE(holder.acquireTrackWork(true)) << "no new lease during a teardown";
    holder.destroyClient();
    EXPECT_FALSE(watched.expired()) << "the running lease still holds the client";
    EXPECT_NE(lease->client(), nullptr);
  }
  EXPECT_TRUE(context.logged("[ClientTeardown::ClientTeardown] Client teardown proceeds while track work is still running"));
  EXPECT_FALSE(holder.isTearingDown());
  lease.reset();
  EXPECT_TRUE(watched.expired());
}

TEST(ClientTeardown, TakesTheTrackWorkOnceTheLeasesEnd) {
  TestContext context;
  ClientHolder& holder = context.holder();
  holder.createClient(false, context.folder.path(), "app://redirect");
  auto lease = std::make_unique<TrackWorkLease>(holder.acquireTrackWork(true));
  // The lease ends after about 50 ms on another thread, far inside the limit of 5000 ms, so the
  // teardown has to notice the end and take over.
  auto ended = std::async(std::launch::async, [&lease] {
    std::this_thread::sleep_for(50ms);
    lease.reset();
  });
  {
    ClientTeardown teardown(context, 5000ms);
    EXPECT_TRUE(teardown.tookTrackWork());
    EXPECT_FALSE(holder.acquireTrackWork(false));
  }
  // Waits for the helper thread, which refers to the local lease, before the test goes on.
  ended.get();
  EXPECT_FALSE(context.logged("still running"));
  EXPECT_TRUE(holder.acquireTrackWork(false)) << "leases again after the teardown";
  holder.destroyClient();
}

}  // namespace
