// The guest (preview) track manager against a real client in guest mode at the scripted service.
#include "beatport/tracks/guest_track_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "beatport/tracks/tests/track_test_context.h"

namespace {

using namespace std::chrono_literals;
using beatport::testing::SignedInClient;
using beatport::testing::TrackTestContext;

GuestTrackManagerTimings quick() {
  GuestTrackManagerTimings timings;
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

std::string readAll(GuestTrackManager& manager, std::int64_t id, std::int32_t position, std::int32_t count) {
  std::string bytes(static_cast<std::size_t>(count), '\0');
  const std::int32_t got = manager.getTrackBytes(id, reinterpret_cast<std::uint8_t*>(bytes.data()), position, count);
  bytes.resize(static_cast<std::size_t>(std::max(got, 0)));
  return bytes;
}

// Reads the track's first `count` bytes on a thread of its own and returns once that read is under way
// (it holds the track's lock then). The track is kept in use until then, so that the idle pass cannot
// take it before the read begins, however slow its start.
std::future<std::string> startRead(GuestTrackManager& manager, TrackTestContext& context, std::int64_t id,
                                   std::int32_t count) {
  auto read = std::async(std::launch::async, [&manager, id, count] { return readAll(manager, id, 0, count); });
  const std::string begun = "[GuestTrackManager::getTrackBytes(" + std::to_string(id) + ")] Gettings bytes from position";
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (context.logCount(begun) == 0 && std::chrono::steady_clock::now() < deadline) {
    manager.reportPosition(id, 0);
    std::this_thread::sleep_for(1ms);
  }
  return read;
}

TEST(GuestTrackManager, ServesAPreviewWhileItDownloads) {
  TrackTestContext context;
  ASSERT_TRUE(context.enableGuest());
  constexpr std::int32_t kSize = 60000;
  context.servePreview(61, kSize, 10000, 20);
  GuestTrackManager manager(context, quick());
  EXPECT_EQ(readAll(manager, 60, 0, 10), "") << "never added";

  const auto record = manager.addTrack(61);
  EXPECT_EQ(record->trackId, 61);
  EXPECT_TRUE(record->readerArrived.load());
  EXPECT_LE(record->status.load(), 1);
  // A range past the downloaded part waits for it.
  EXPECT_TRUE(readAll(manager, 61, kSize - 500, 500) == SignedInClient::bytesOf(61, kSize).substr(kSize - 500));
  EXPECT_TRUE(readAll(manager, 61, 0, record->totalBytes.load()) == SignedInClient::bytesOf(61, kSize));
  EXPECT_EQ(readAll(manager, 61, 0, 0), "");
  EXPECT_GE(context.logCount("[GuestTrackManager::getTrackBytes(61)] Got track bytes: 0"), 1u);
  EXPECT_EQ(manager.addTrack(61), record);
  EXPECT_EQ(context.logCount("[GuestTrackManager::addTrack(61)] Track already added returning track"), 1u);
  EXPECT_EQ(context.logCount("[GuestTrackManager::addTrack(61)] Requesting global lock"), 1u);
  manager.reportPosition(61, 1000);
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  while (record->status.load() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  manager.releaseTrackReader(61);
  EXPECT_FALSE(manager.isOpen(61));
  manager.releaseTrackReader(61);  // not open: nothing more
  EXPECT_EQ(context.logCount("[GuestTrackManager::releaseTrackReaderInternal(61)] Releasing internal track reader"), 1u);
  // The client goes first, so that its downloads' last reports reach a manager that still exists.
  context.holder().destroyClient();
}

TEST(GuestTrackManager, ANinthTrackEvictsTheLeastRecentlyUsedFreeOneOrWaitsInVain) {
  TrackTestContext context;
  ASSERT_TRUE(context.enableGuest());
  for (std::int64_t id = 71; id <= 80; ++id) context.servePreview(id, 2000);
  // Three seconds of download each: every read below must still wait when the last one begins,
  // also when adding eight tracks and starting eight threads is slow.
  context.servePreview(81, 40000, 2000, 150);
  GuestTrackManager manager(context, quick());
  for (std::int64_t id = 71; id <= 78; ++id) manager.addTrack(id);
  manager.reportPosition(71, 5);  // 72 is now the least recently used
  manager.addTrack(79);
  EXPECT_EQ(context.logCount("[GuestTrackManager::addTrack(79)] Track order list: 71, 78, 77, 76, 75, 74, 73, 72, "), 1u);
  EXPECT_EQ(context.logCount("[GuestTrackManager::addTrack(79)] Releasing oldest unlocked track with ID: 72"), 1u);
  EXPECT_FALSE(manager.isOpen(72));

  // Every open track being read: the ninth waits ten times and gives up.
  manager.clearTracks(true);
  for (std::int64_t id = 82; id <= 88; ++id) context.servePreview(id, 40000, 2000, 150);
  std::vector<std::shared_ptr<GuestTrackManager::TrackInfo>> records;
  for (std::int64_t id = 81; id <= 88; ++id) records.push_back(manager.addTrack(id));
  std::vector<std::future<std::string>> reads;
  for (std::int64_t id : {81, 82, 83, 84, 85, 86, 87, 88}) {
    reads.push_back(std::async(std::launch::async, [&manager, id] { return readAll(manager, id, 39000, 1000); }));
  }
  // A read holds its track's lock while it waits for the bytes: wait until every one has begun.
  const auto reading = [](GuestTrackManager::TrackInfo& record) {
    if (!record.trackLock.try_lock()) return true;
    record.trackLock.unlock();
    return false;
  };
  for (int i = 0; i < 500 && !std::all_of(records.begin(), records.end(), [&](const auto& r) { return reading(*r); }); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(failureOf([&] { manager.addTrack(90); }), "Waiting for oldest unlocked track never stops");
  EXPECT_EQ(context.logCount("[GuestTrackManager::addTrack(90)] Waiting for oldest unlocked track Iteration: 10"), 1u);
  for (auto& read : reads) EXPECT_EQ(read.get().size(), 1000u);
  manager.clearTracks(true);
  // The client goes first, so that its downloads' last reports reach a manager that still exists.
  context.holder().destroyClient();
}

TEST(GuestTrackManager, ReleaseWaitsForARunningReadAndIdleTracksAreClosed) {
  TrackTestContext context;
  ASSERT_TRUE(context.enableGuest());
  context.servePreview(91, 50000, 5000, 30);
  context.servePreview(92, 1000);
  GuestTrackManagerTimings timings = quick();
  // Longer than the read below usually takes; when a slow read outlasts it, the idle pass takes the
  // track and the release waits for that pass's close instead.
  timings.inactivity = 3000ms;
  timings.cleanupPeriod = 20ms;
  GuestTrackManager manager(context, timings);
  manager.addTrack(91);
  auto read = startRead(manager, context, 91, 50000);
  manager.releaseTrackReader(91);  // waits for the read, then closes the reader
  // The read's last line is written under the track's lock; its thread may hand the bytes over later.
  EXPECT_GE(context.logCount("[GuestTrackManager::getTrackBytes(91)] Got track bytes: 50000"), 1u);
  ASSERT_EQ(read.wait_for(10s), std::future_status::ready);
  const std::string got = read.get();
  EXPECT_EQ(got.size(), 50000u);
  EXPECT_TRUE(got == SignedInClient::bytesOf(91, 50000));
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(manager.isOpen(91)) << "reports of the closing reader bring no record back";

  manager.addTrack(92);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (manager.isOpen(92) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(manager.isOpen(92));
  EXPECT_EQ(context.logCount("[GuestTrackManager::cleanupTask(92)] Releasing track reader due to inactivity"), 1u);
  manager.stopCleanupTask();
  manager.stopCleanupTask();
  // The client goes first, so that its downloads' last reports reach a manager that still exists.
  context.holder().destroyClient();
}

// The idle pass takes a track whose read is running and closes its reader once the read ends; a
// release of the track meanwhile finds no record, and waits for that close all the same.
TEST(GuestTrackManager, AReleaseWaitsForTheIdlePassToCloseATrackThatIsBeingRead) {
  TrackTestContext context;
  ASSERT_TRUE(context.enableGuest());
  // Four seconds of download: the read still waits for bytes long after the idle pass took it.
  context.servePreview(94, 40000, 1000, 100);
  GuestTrackManagerTimings timings = quick();
  timings.inactivity = 1000ms;
  timings.cleanupPeriod = 10ms;
  GuestTrackManager manager(context, timings);
  manager.addTrack(94);
  auto read = startRead(manager, context, 94, 40000);
  // From here on only the read's own start counts for the idle pass.
  const auto idle = std::chrono::steady_clock::now() + 10s;
  while (context.logCount("[GuestTrackManager::cleanupTask(94)] Releasing track reader due to inactivity") == 0 &&
         std::chrono::steady_clock::now() < idle) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_FALSE(manager.isOpen(94)) << "the idle pass took the track";
  ASSERT_EQ(read.wait_for(0s), std::future_status::timeout) << "the read still runs";
  manager.releaseTrackReader(94);
  EXPECT_GE(context.logCount("[GuestTrackManager::getTrackBytes(94)] Got track bytes: 40000"), 1u)
      << "the release returned before the read ended";
  ASSERT_EQ(read.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(read.get() == SignedInClient::bytesOf(94, 40000));
  EXPECT_FALSE(manager.isOpen(94));
  manager.stopCleanupTask();
  context.holder().destroyClient();
}

TEST(GuestTrackManager, LateReportsOfAClosedReaderBringNoRecordBack) {
  TrackTestContext context;
  ASSERT_TRUE(context.enableGuest());
  constexpr std::int32_t kSize = 3000;
  context.servePreview(93, kSize);
  GuestTrackManager manager(context, quick());
  const auto waitComplete = [](const std::shared_ptr<GuestTrackManager::TrackInfo>& record) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (record->status.load() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    return record->status.load() == 0;
  };
  const auto first = manager.addTrack(93);
  ASSERT_TRUE(waitComplete(first));
  beatport::AssetReader* const closed = first->reader.load();
  ASSERT_NE(closed, nullptr);
  manager.releaseTrackReader(93);
  // What a report that the client let through just before the close delivers afterwards.
  manager.updateTrack(closed, 0, 93, kSize, kSize);
  EXPECT_FALSE(manager.isOpen(93));

  // So the track is asked for again, with a reader that reads.
  const auto second = manager.addTrack(93);
  EXPECT_NE(second, first);
  ASSERT_TRUE(waitComplete(second));
  EXPECT_NE(second->reader.load(), closed);
  EXPECT_TRUE(readAll(manager, 93, 0, kSize) == SignedInClient::bytesOf(93, kSize));
  manager.releaseTrackReader(93);

  // A client made since knows nothing of the old handles: its report of the same address is news.
  context.holder().destroyClient();
  ASSERT_TRUE(context.enableGuest());
  manager.updateTrack(closed, 1, 93, kSize, 0);
  EXPECT_TRUE(manager.isOpen(93));
  manager.clearTracks(false);
  context.holder().destroyClient();
}

}  // namespace
