#include "beatport/tracks/guest_track_manager.h"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "beatport/client/core/client.h"
#include "beatport/client/guest/guest_client.h"
#include "beatport/tracks/load_status_name.h"

namespace {

void onGuestReport(beatport::client*, void* user, std::int64_t trackId, std::int32_t status, std::int32_t total,
                   std::int32_t downloaded, beatport::AssetReader* reader) {
  static_cast<GuestTrackManager*>(user)->updateTrack(reader, status, trackId, total, downloaded);
}

}  // namespace

GuestTrackManager::GuestTrackManager(TrackContext& context, GuestTrackManagerTimings timings)
    : ReportedTrackManager(context, "GuestTrackManager", true), timings_(timings) {
  log(1, "GuestTrackManager::GuestTrackManager",
      "Initialized GuestTrackManager with max tracks: " + std::to_string(kMaxTracks));
  startCleanupTask();
}

GuestTrackManager::~GuestTrackManager() { stopCleanupTask(); }

void GuestTrackManager::touch(std::int64_t trackId) {
  std::lock_guard<std::mutex> table(tableLock_);
  const auto found = tracks_.find(trackId);
  if (found == tracks_.end()) return;
  found->second->lastAccessTime.store(steadyNanoseconds());
  trackOrder_.remove(trackId);
  trackOrder_.push_front(trackId);
}

std::shared_ptr<GuestTrackManager::TrackInfo> GuestTrackManager::addTrack(std::int64_t trackId) {
  constexpr const char* kFunction = "GuestTrackManager::addTrack";
  log(1, kFunction, trackId, "Adding track");
  if (auto existing = find(trackId); existing && existing->hasStatus()) {
    touch(trackId);
    log(1, kFunction, trackId, "Track already added returning track");
    return existing;
  }
  log(1, kFunction, trackId, "Requesting global lock");
  std::lock_guard<std::mutex> global(globalLock_);
  log(1, kFunction, trackId, "Got global lock");
  makeRoom(kFunction, trackId, kMaxTracks, timings_.roomWait);
  const std::shared_ptr<TrackInfo> record = findOrAdd(kFunction, trackId);

  std::unique_lock<std::mutex> track(record->trackLock);
  if (!record->hasStatus()) {
    const std::shared_ptr<beatport::client> client = context_.holder().client();
    if (!client) throw std::runtime_error("Client not initialized");
    auto readers = context_.holder().lockReaders();
    client->guest().openTrackReader(&onGuestReport, this, trackId);
  }
  log(1, kFunction, trackId, "Waiting for track reader");
  awaitFirstReport(trackId, record, timings_.readerWait);
  log(1, kFunction, trackId, "Got track reader");
  return record;
}

std::int32_t GuestTrackManager::getTrackBytes(std::int64_t trackId, std::uint8_t* destination, std::int32_t position,
                                              std::int32_t count) {
  constexpr const char* kFunction = "GuestTrackManager::getTrackBytes";
  log(1, kFunction, trackId,
      "Getting track bytes with positionBytes: " + std::to_string(position) + " numBytes: " + std::to_string(count));
  const std::shared_ptr<TrackInfo> record = find(trackId);
  if (!record) return 0;
  std::unique_lock<std::mutex> track(record->trackLock);
  touch(trackId);
  if (!record->hasReader()) {
    log(1, kFunction, trackId, "Waiting for track reader");
    std::unique_lock<std::mutex> report(record->reportLock);
    record->reported.wait_for(report, timings_.answerWait, [&] {
      if (!holds(trackId, record)) {
        std::fputs("Track not found\n", stdout);
        return true;
      }
      return record->hasReader();
    });
    const std::int32_t status = record->status.load();
    if (status != 0 && status != 1) {
      throw std::runtime_error("Track reader not found or wrong status (status=" +
                               (status == TrackInfo::kNoStatus ? std::string("none") : std::to_string(status)) + ")");
    }
  }
  if (!holds(trackId, record)) return 0;
  log(1, kFunction, trackId, "Got track reader");
  beatport::AssetReader* reader = record->hasReader() ? record->reader.load() : nullptr;
  if (reader == nullptr) throw std::runtime_error("Track reader not found (no reader after wait)");
  log(1, kFunction, trackId, "Getting track bytes");
  const std::shared_ptr<beatport::client> client = context_.holder().client();
  if (!client) throw std::runtime_error("Track reader not found (no reader after wait)");
  std::int32_t offset = 0;
  std::int32_t total = 0;
  std::int32_t retries = 0;
  std::uint8_t endOfData = 0;
  while (count >= 1) {
    const std::int32_t chunk = count - offset;
    log(0, kFunction, trackId,
        "Gettings bytes from position: " + std::to_string(offset) + " chunkSize: " + std::to_string(chunk));
    const std::int32_t result = client->readAsset(reader, destination + offset, position + offset, chunk, &endOfData);
    log(0, kFunction, trackId, "Got track bytes: " + std::to_string(result));
    if (result == -2) {
      const std::int32_t status = record->status.load();
      if (status != TrackInfo::kNoStatus && status != 0 && status != 1) {
        throw std::runtime_error(std::string("Track download failed with status ") + loadStatusName(status));
      }
      if (++retries > timings_.byteRetries) throw std::runtime_error("Timed out waiting for track bytes");
      std::this_thread::sleep_for(timings_.byteRetry);
    } else if (result < 0) {
      return result;
    } else {
      retries = 0;
      offset += result;
      total += result;
    }
    if (offset >= count || endOfData != 0) break;
  }
  log(1, kFunction, trackId, "Got track bytes: " + std::to_string(total));
  return total;
}

void GuestTrackManager::closeOnClient(beatport::client& client, beatport::AssetReader* reader) {
  client.guest().closeReader(reader);
}

void GuestTrackManager::reportPosition(std::int64_t trackId, std::int32_t position) {
  constexpr const char* kFunction = "GuestTrackManager::reportPosition";
  log(0, kFunction, trackId, "Reporting position");
  const std::shared_ptr<TrackInfo> record = find(trackId);
  if (!record) return;
  beatport::AssetReader* reader = record->hasReader() ? record->reader.load() : nullptr;
  touch(trackId);
  if (reader == nullptr) {
    log(2, kFunction, trackId, "reportPosition skipped: no reader");
    return;
  }
  if (const std::shared_ptr<beatport::client> client = context_.holder().client()) {
    client->guest().reportPosition(reader, position);
  }
}

void GuestTrackManager::startCleanupTask() {
  log(1, "GuestTrackManager::startCleanupTask", "Starting cleanup task");
  cleanupRunning_.store(true);
  cleanupThread_ = std::thread([this] { cleanupTask(); });
}

void GuestTrackManager::stopCleanupTask() {
  log(1, "GuestTrackManager::stopCleanupTask", "Stopping cleanup task");
  if (cleanupRunning_.load()) {
    std::lock_guard<std::mutex> cleanup(cleanupLock_);
    cleanupRunning_.store(false);
  }
  cleanupWakeup_.notify_one();
  if (cleanupThread_.joinable()) cleanupThread_.join();
}

void GuestTrackManager::cleanupPass() {
  std::lock_guard<std::mutex> global(globalLock_);
  const std::int64_t now = steadyNanoseconds();
  const std::int64_t limit = std::chrono::duration_cast<std::chrono::nanoseconds>(timings_.inactivity).count();
  std::vector<std::shared_ptr<TrackInfo>> idle;
  {
    std::lock_guard<std::mutex> table(tableLock_);
    for (const auto& [id, record] : tracks_) {
      if (now - record->lastAccessTime.load() >= limit) idle.push_back(record);
    }
  }
  for (const auto& record : idle) {
    // Logged before the removal, so that whoever sees the track gone finds the line.
    if (record->hasReader()) {
      log(1, "GuestTrackManager::cleanupTask", record->trackId, "Releasing track reader due to inactivity");
    }
    beatport::AssetReader* const reader = remove(record);
    if (reader == nullptr) continue;
    try {
      closeReaderOf(*record, reader);
    } catch (const std::exception& failure) {
      // Guest mode may have gone off meanwhile; the pass goes on.
      log(2, "GuestTrackManager::cleanupTask", record->trackId, failure.what());
    }
  }
}

void GuestTrackManager::cleanupTask() {
  std::unique_lock<std::mutex> cleanup(cleanupLock_);
  while (cleanupRunning_.load()) {
    cleanupPass();
    cleanupWakeup_.wait_for(cleanup, timings_.cleanupPeriod, [this] { return !cleanupRunning_.load(); });
  }
}
