// The streamed-track manager against a real client signed in at the scripted service.
#include "beatport/tracks/track_manager.h"

#include <gtest/gtest.h>

#include <future>
#include <tuple>
#include <stdexcept>
#include <string>
#include <thread>

#include "beatport-addon/bridge/client_teardown.h"
#include "beatport/tracks/load_status_name.h"
#include "beatport/tracks/tests/track_test_context.h"

namespace {

using namespace std::chrono_literals;
using beatport::testing::SignedInClient;
using beatport::testing::TrackTestContext;

TrackManagerTimings quick() {
  TrackManagerTimings timings;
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

// Waits until the track's download has finished.
bool waitFullyLoaded(const std::shared_ptr<TrackManager::TrackInfo>& entry) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard<std::mutex> state(entry->stateLock);
      if (entry->status == 0) return true;
    }
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

std::string readWhole(TrackManager& manager, std::int64_t id, std::int32_t size) {
  std::string bytes(static_cast<std::size_t>(size), '\0');
  const std::int32_t got = manager.getTrackBytes(id, reinterpret_cast<std::uint8_t*>(bytes.data()), 0, size);
  bytes.resize(static_cast<std::size_t>(std::max(got, 0)));
  return bytes;
}

TEST(TrackManager, StatusNames) {
  const std::pair<std::int32_t, const char*> cases[] = {
      {0, "FullyLoaded"}, {1, "DownloadProgress"}, {8, "NoOfflinePermission"}, {14, "Cancelled"},
      {7, "Unknown status"}, {15, "Unknown status"}, {-1, "Unknown status"}};
  for (const auto& [status, name] : cases) EXPECT_STREQ(loadStatusName(status), name) << status;
}

TEST(TrackManager, RefusesTracksUntilTheDeckCountIsKnown) {
  TrackTestContext context;
  TrackManager manager(context, quick());
  std::uint8_t byte = 0;
  EXPECT_EQ(failureOf([&] { manager.addTrack(5, true); }), "Maximum number of tracks is 0");
  EXPECT_EQ(failureOf([&] { manager.getTrackBytes(5, &byte, 0, 1); }), "Maximum number of tracks is 0");
  EXPECT_EQ(context.logCount("[TrackManager::addTrack(5)] Maximum number of tracks is 0"), 1u);
  manager.updateMaxTracks();  // no client: stays 0
  EXPECT_EQ(failureOf([&] { manager.addTrack(5, false); }), "Maximum number of tracks is 0");
}

TEST(TrackManager, ServesTheWholeTrackAndRangesWhileItDownloads) {
  TrackTestContext context;
  ASSERT_TRUE(context.signIn(2));
  constexpr std::int32_t kSize = 200000;
  context.serveTrack(11, kSize, 20000, 20);
  TrackManager manager(context, quick());
  manager.updateMaxTracks();
  EXPECT_EQ(context.logCount("Setting max tracks to: 2"), 1u);

  std::uint8_t unused = 0;
  EXPECT_EQ(manager.getTrackBytes(99, &unused, 0, 1), 0) << "a track never added";

  // Two callers at once for a new track: one request reaches the client. On a loaded machine one
  // caller may start only after the other has the reader; it then takes the added track.
  auto other = std::async(std::launch::async, [&] { return manager.addTrack(11, true); });
  const auto entry = manager.addTrack(11, true);
  EXPECT_EQ(other.get(), entry);
  EXPECT_EQ(context.harness.service().requestsTo("GET", "/v4/catalog/tracks/11/download/").size(), 1u);
  const std::size_t takenAsAdded = context.logCount("Track already added returning track");
  EXPECT_LE(takenAsAdded, 1u);
  {
    std::lock_guard<std::mutex> state(entry->stateLock);
    ASSERT_TRUE(entry->status.has_value());
    EXPECT_LE(*entry->status, 1);
  }

  // A range past what is downloaded waits for it.
  std::string tail(1000, '\0');
  EXPECT_EQ(manager.getTrackBytes(11, reinterpret_cast<std::uint8_t*>(tail.data()), kSize - 1000, 1000), 1000);
  EXPECT_EQ(tail, SignedInClient::bytesOf(11, kSize).substr(kSize - 1000));
  EXPECT_EQ(readWhole(manager, 11, kSize), SignedInClient::bytesOf(11, kSize));
  EXPECT_EQ(manager.getTrackBytes(11, &unused, 0, 0), 0);
  EXPECT_GE(context.logCount("Got track bytes: 0"), 1u);

  std::string piece(100, '\0');
  std::uint8_t end = 0;
  EXPECT_EQ(manager.tryReadTrackBytes(11, reinterpret_cast<std::uint8_t*>(piece.data()), 500, 100, &end), 100);
  EXPECT_EQ(piece, SignedInClient::bytesOf(11, kSize).substr(500, 100));
  EXPECT_EQ(manager.tryReadTrackBytes(12, reinterpret_cast<std::uint8_t*>(piece.data()), 0, 1, &end), -3);

  // Progress reaches the context for status 0 and 1; the final status also as a track load.
  ASSERT_TRUE(waitFullyLoaded(entry));
  const auto calls = context.calls();
  ASSERT_FALSE(calls.empty());
  // The final report: its progress first, then the track load.
  ASSERT_GE(calls.size(), 2u);
  const auto& last = calls.back();
  const auto& progress = calls[calls.size() - 2];
  EXPECT_EQ(std::make_tuple(last.trackId, last.status, last.total, last.downloaded), std::make_tuple(11, 0, kSize, kSize));
  EXPECT_EQ(std::make_tuple(progress.status, progress.downloaded), std::make_tuple(-1, kSize));
  for (const auto& call : calls) EXPECT_TRUE(call.status == -1 || call.status == 0) << call.status;
  EXPECT_EQ(context.logCount("Track download complete with duration: "), 1u);
  EXPECT_EQ(manager.addTrack(11, true), entry) << "already added";
  EXPECT_EQ(context.logCount("Track already added returning track"), takenAsAdded + 1);
  manager.clearTracks(true);
  // The client goes first, so that its downloads' last reports reach a manager that still exists.
  context.holder().destroyClient();
}

TEST(TrackManager, EvictsTheLeastRecentlyUsedIdleTrackOrRefuses) {
  TrackTestContext context;
  ASSERT_TRUE(context.signIn(2));
  for (std::int64_t id : {21, 22, 23}) context.serveTrack(id, 20000);
  context.serveTrack(24, 400000, 10000, 30);
  TrackManager manager(context, quick());
  manager.updateMaxTracks();
  ASSERT_TRUE(waitFullyLoaded(manager.addTrack(21, true)));
  ASSERT_TRUE(waitFullyLoaded(manager.addTrack(22, true)));
  manager.reportPosition(21, 10);  // 22 is now the least recently used
  manager.addTrack(23, true);
  EXPECT_EQ(context.logCount("Releasing oldest unlocked track with ID: 22"), 1u);
  EXPECT_EQ(manager.getAllOpenTrackIds(), (std::vector<std::int64_t>{23, 21}));

  // Held by a caller or still downloading: nothing to evict.
  auto held = manager.addTrack(23, false);
  manager.releaseTrackReader(21);
  manager.addTrack(24, true);  // downloading slowly
  EXPECT_EQ(failureOf([&] { manager.addTrack(25, false); }), "Waiting for oldest unlocked track never stops");
  EXPECT_EQ(context.logCount("Waiting for oldest unlocked track"), 0u);
  EXPECT_EQ(failureOf([&] { manager.addTrack(25, true); }), "Waiting for oldest unlocked track never stops");
  EXPECT_EQ(context.logCount("Waiting for oldest unlocked track"), 9u);
  manager.clearTracks(true);
  // The client goes first, so that its downloads' last reports reach a manager that still exists.
  context.holder().destroyClient();
}

TEST(TrackManager, SignedOutAnswersAndFailedDownloadsBecomeErrors) {
  TrackTestContext context;
  ASSERT_TRUE(context.signIn(3));
  TrackManager manager(context, quick());
  manager.updateMaxTracks();
  nlohmann::json broken = {{"bytes", {{"size", 100000}, {"seed", 31}}}, {"contentType", "audio/mp4"},
                           {"chunkBytes", 10000}, {"chunkDelayMs", 20}, {"abortAfterBytes", 30000}};
  context.serveTrack(31, 100000);
  context.harness.service().route("GET", "/files/31", broken);
  manager.addTrack(31, true);
  std::string bytes(100000, '\0');
  EXPECT_EQ(failureOf([&] { manager.getTrackBytes(31, reinterpret_cast<std::uint8_t*>(bytes.data()), 0, 100000); }),
            "Track download failed with status DownloadError");

  context.holder().client()->logout();
  const auto refused = manager.addTrack(32, true);
  {
    std::lock_guard<std::mutex> state(refused->stateLock);
    EXPECT_EQ(refused->status, 2);
  }
  bool reported = false;
  for (const auto& call : context.calls()) {
    if (call.trackId == 32) {
      EXPECT_EQ(call.status, 2);
      EXPECT_EQ(call.total, -1);
      EXPECT_EQ(call.downloaded, -1);
      reported = true;
    }
  }
  EXPECT_TRUE(reported);
  EXPECT_EQ(failureOf([&] { manager.getTrackBytes(32, reinterpret_cast<std::uint8_t*>(bytes.data()), 0, 10); }),
            "Track reader not found or wrong status (status=2)");
  manager.clearTracks(true);
  // The client goes first, so that its downloads' last reports reach a manager that still exists.
  context.holder().destroyClient();
}

TEST(TrackManager, ReleaseWaitsForARunningReadAndIdleTracksAreCollected) {
  TrackTestContext context;
  ASSERT_TRUE(context.signIn(2));
  context.serveTrack(41, 300000, 10000, 20);
  TrackManagerTimings timings = quick();
  timings.inactivity = 150ms;
  timings.cleanupPeriod = 20ms;
  TrackManager manager(context, timings);
  manager.updateMaxTracks();
  // Held, so that the idle pass (150 ms) cannot take the track before the read below has begun.
  const auto held = manager.addTrack(41, true);
  std::string bytes(300000, '\0');
  auto reading = std::async(std::launch::async, [&] {
    return failureOf([&] { manager.getTrackBytes(41, reinterpret_cast<std::uint8_t*>(bytes.data()), 0, 300000); });
  });
  // Released once the read is under way.
  const auto started = std::chrono::steady_clock::now() + 3s;
  while (context.logCount("[TrackManager::getTrackBytes(41)] Gettings bytes from position") == 0 &&
         std::chrono::steady_clock::now() < started) {
    std::this_thread::sleep_for(1ms);
  }
  manager.releaseTrackReader(41);
  EXPECT_EQ(reading.get(), "Track released during read");
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(manager.getAllOpenTrackIds().empty()) << "reports of the closing reader bring no entry back";

  context.serveTrack(42, 1000);
  manager.addTrack(42, true);
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  while (!manager.getAllOpenTrackIds().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(manager.getAllOpenTrackIds().empty());
  EXPECT_EQ(context.logCount("[TrackManager::cleanupTask(42)] Releasing track reader due to inactivity"), 1u);
  // The client goes first, so that its downloads' last reports reach a manager that still exists.
  context.holder().destroyClient();
}

TEST(TrackManager, LateReportsOfAClosedReaderBringNoEntryBack) {
  TrackTestContext context;
  ASSERT_TRUE(context.signIn(2));
  constexpr std::int32_t kSize = 3000;
  context.serveTrack(43, kSize);
  TrackManager manager(context, quick());
  manager.updateMaxTracks();
  const auto readerOf = [](const std::shared_ptr<TrackManager::TrackInfo>& entry) {
    std::lock_guard<std::mutex> state(entry->stateLock);
    return entry->reader;
  };
  const auto first = manager.addTrack(43, true);
  ASSERT_TRUE(waitFullyLoaded(first));
  beatport::AssetReader* const closed = readerOf(first);
  ASSERT_NE(closed, nullptr);
  manager.releaseTrackReader(43);
  // What a report that the client let through just before the close delivers afterwards.
  manager.updateTrack(closed, 0, 43, kSize, kSize);
  EXPECT_TRUE(manager.getAllOpenTrackIds().empty());

  // So the track is asked for again, with a reader that reads.
  const auto second = manager.addTrack(43, true);
  EXPECT_NE(second, first);
  ASSERT_TRUE(waitFullyLoaded(second));
  EXPECT_NE(readerOf(second), closed);
  EXPECT_TRUE(readWhole(manager, 43, kSize) == SignedInClient::bytesOf(43, kSize));
  manager.releaseTrackReader(43);

  // A client made since knows nothing of the old handles: its report of the same address is news.
  context.holder().destroyClient();
  ASSERT_TRUE(context.signIn(2));
  manager.updateTrack(closed, 1, 43, kSize, 0);
  EXPECT_EQ(manager.getAllOpenTrackIds(), std::vector<std::int64_t>{43});
  manager.clearTracks(false);
  context.holder().destroyClient();
}

TEST(TrackManager, ATeardownParksLateReadersAndClosesThem) {
  TrackTestContext context;
  ASSERT_TRUE(context.signIn(2));
  TrackManager manager(context, quick());
  manager.updateMaxTracks();
  const std::string metadata = "/v4/catalog/tracks/51/download/";
  context.serveTrack(51, 1000);
  context.harness.service().route(
      "GET", metadata, {{"json", SignedInClient::metadata(51, context.harness.service().origin())}, {"delayMs", 300}});
  manager.addTrack(51, false);  // requested, not answered yet
  {
    ClientTeardown teardown(context, 100ms);
    manager.clearTracks(true);
    manager.releaseLateReaders(2000);
    EXPECT_GE(context.logCount("Reader arrived during client teardown"), 1u);
    EXPECT_EQ(context.logCount("[TrackManager::releaseLateReaders(51)] Releasing reader that arrived during teardown"), 1u);
    EXPECT_EQ(failureOf([&] { manager.addTrack(52, false); }), "Beatport client is shutting down");
    // Reports that still come are parked and then dropped, never closed a second time.
    std::this_thread::sleep_for(100ms);
    manager.forgetLateReaders();
  }
  EXPECT_TRUE(manager.getAllOpenTrackIds().empty());
  const std::size_t dropped = context.logCount("Dropping readers that arrived after teardown: ");

  context.serveTrack(53, 1000);
  context.harness.service().route("GET", "/v4/catalog/tracks/53/download/",
                                  {{"json", SignedInClient::metadata(53, context.harness.service().origin())},
                                   {"delayMs", 400}});
  manager.addTrack(53, false);
  {
    ClientTeardown teardown(context, 50ms);
    manager.clearTracks(true);
    manager.releaseLateReaders(50);
    EXPECT_EQ(context.logCount("Reader requests still unanswered: 1"), 1u);
    // The answer comes 400 ms after the request, later under load.
    const auto parked = std::chrono::steady_clock::now() + 5s;
    while (manager.lateReaderCount() == 0 && std::chrono::steady_clock::now() < parked) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(manager.lateReaderCount(), 1u);
    manager.forgetLateReaders();
  }
  EXPECT_EQ(context.logCount("Dropping readers that arrived after teardown: "), dropped + 1);
  EXPECT_EQ(manager.lateReaderCount(), 0u);
  // The client goes first, so that its downloads' last reports reach a manager that still exists.
  context.holder().destroyClient();
}

}  // namespace
