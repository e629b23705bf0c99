// The offline (locker) track manager against a real client signed in at the scripted service.
#include "beatport/tracks/offline_track_manager.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "beatport/tracks/tests/track_test_context.h"

namespace {

using namespace std::chrono_literals;
using beatport::testing::TrackTestContext;

OfflineTrackManagerTimings quick() {
  OfflineTrackManagerTimings timings;
  timings.roomWait = 5ms;
  timings.readerWait = 5000ms;
  return timings;
}

std::string failureOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const std::runtime_error& failure) {
    return failure.what();
  }
  return "";
}

TEST(OfflineTrackManager, WithoutAMaximumEveryAddWaitsInVain) {
  TrackTestContext context;
  OfflineTrackManager manager(context, quick());
  EXPECT_EQ(failureOf([&] { manager.addTrack(5); }), "Waiting for oldest unlocked track never stops");
  EXPECT_EQ(context.logCount("[OfflineTrackManager::addTrack(5)] Maxium number of tracks: 0"), 1u);
  EXPECT_EQ(context.logCount("[OfflineTrackManager::addTrack(5)] Track order list: "), 1u);
  EXPECT_EQ(context.logCount("Waiting for oldest unlocked track Iteration: 10"), 1u);
  EXPECT_FALSE(manager.isOpen(5));
}

TEST(OfflineTrackManager, KeepsTheAccountsMaximumAndEvictsTheLeastRecentlyAdded) {
  TrackTestContext context;
  ASSERT_TRUE(context.signIn(4, true, 2));
  for (std::int64_t id : {1, 2, 3}) context.serveTrack(id, 4000);
  OfflineTrackManager manager(context, quick());
  manager.updateMaxTracks();
  EXPECT_EQ(context.logCount("Setting max offline tracks to: 2"), 1u);

  const auto first = manager.addTrack(1);
  EXPECT_EQ(first->trackId, 1);
  EXPECT_TRUE(first->readerArrived.load());
  EXPECT_LE(first->status.load(), 1);
  manager.addTrack(2);
  EXPECT_EQ(manager.addTrack(1), first) << "already added: returned at once and moved to the front";
  EXPECT_EQ(context.logCount("[OfflineTrackManager::addTrack(1)] Track already added returning track"), 1u);

  // The third evicts 2 (added longest ago now); the locker holds two tracks, so the client answers
  // LockerFull, which no track-load call reports.
  const std::size_t callsBefore = context.calls().size();
  const auto third = manager.addTrack(3);
  EXPECT_EQ(context.logCount("[OfflineTrackManager::addTrack(3)] Releasing oldest unlocked track with ID: 2"), 1u);
  EXPECT_EQ(context.logCount("[OfflineTrackManager::addTrack(3)] Track order list: 1, 2, "), 1u);
  EXPECT_EQ(third->status.load(), 12);
  for (std::size_t i = callsBefore; i < context.calls().size(); ++i) {
    EXPECT_NE(context.calls()[i].trackId, 3) << "no progress and no track load for a refused track";
  }

  manager.clearTracks(true);
  EXPECT_GE(context.logCount("[OfflineTrackManager::clearTracks] Clearing track "), 2u);
  EXPECT_FALSE(manager.isOpen(1));
  manager.releaseTrackReader(1);  // not open: one line only
  EXPECT_EQ(context.logCount("[OfflineTrackManager::releaseTrackReaderInternal(1)] Releasing internal"), 0u);
  // The client goes first, so that its downloads' last reports reach a manager that still exists.
  context.holder().destroyClient();
}

}  // namespace
