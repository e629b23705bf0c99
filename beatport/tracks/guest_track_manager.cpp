#include "beatport/tracks/guest_track_manager.h"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "beatport/client/core/client.h"
#include "beatport/client/guest/guest_client.h"
#include "beatport/tracks/load_status_name.h"

namespace {

std::int64_t steadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void onGuestReport(beatport::client*, void* user, std::int64_t trackId, std::int32_t status, std::int32_t total,
                   std::int32_t downloaded, beatport::AssetReader* reader) {
  static_cast<GuestTrackManager*>(user)->updateTrack(reader, status, trackId, total, downloaded);
}

std::shared_ptr<GuestTrackManager::TrackInfo> makeRecord(std::int64_t trackId) {
  auto record = std::make_shared<GuestTrackManager::TrackInfo>();
  record->trackId = trackId;
  record->createdTime = steadyNow();
  record->lastAccessTime.store(record->createdTime);
  return record;
}

}  // namespace

GuestTrackManager::GuestTrackManager(TrackContext& context, GuestTrackManagerTimings timings)
    : context_(context), timings_(timings) {
  log(1, "GuestTrackManager::GuestTrackManager",
      "Initialized GuestTrackManager with max tracks: " + std::to_string(kMaxTracks));
  startCleanupTask();
}

GuestTrackManager::~GuestTrackManager() { stopCleanupTask(); }

void GuestTrackManager::log(std::int32_t level, const char* function, std::int64_t trackId,
                            const std::string& message) {
  context_.log().write(level, std::string(function) + "(" + std::to_string(trackId) + ")", message);
}

void GuestTrackManager::log(std::int32_t level, const char* function, const std::string& message) {
  context_.log().write(level, function, message);
}

std::shared_ptr<GuestTrackManager::TrackInfo> GuestTrackManager::find(std::int64_t trackId) {
  std::lock_guard<std::mutex> table(tableLock_);
  const auto found = tracks_.find(trackId);
  return found == tracks_.end() ? nullptr : found->second;
}

bool GuestTrackManager::isOpen(std::int64_t trackId) { return find(trackId) != nullptr; }

bool GuestTrackManager::holds(std::int64_t trackId, const std::shared_ptr<TrackInfo>& record) {
  return find(trackId) == record;
}

void GuestTrackManager::announce(TrackInfo& record) {
  // Taken briefly so that a waiter between its test and its sleep cannot miss the news.
  { std::lock_guard<std::mutex> report(record.reportLock); }
  record.reported.notify_all();
}

void GuestTrackManager::touch(std::int64_t trackId) {
  std::lock_guard<std::mutex> table(tableLock_);
  const auto found = tracks_.find(trackId);
  if (found == tracks_.end()) return;
  found->second->lastAccessTime.store(steadyNow());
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
  log(1, kFunction, trackId, "Checking if we have reached maximum number of tracks");
  std::size_t open = 0;
  std::string order;
  {
    std::lock_guard<std::mutex> table(tableLock_);
    open = tracks_.size();
    for (const std::int64_t id : trackOrder_) order += std::to_string(id) + ", ";
  }
  if (open >= kMaxTracks) {
    log(1, kFunction, trackId, "Reached maximum number of tracks, releasing oldest unlocked track");
    log(1, kFunction, trackId, "Maxium number of tracks: " + std::to_string(kMaxTracks));
    log(1, kFunction, trackId, "Track order list: " + order);
    std::int64_t oldest = getOldestUnlockedTrackId();
    int attempts = 0;
    while (oldest == -1) {
      log(1, kFunction, trackId, "Waiting for oldest unlocked track");
      std::this_thread::sleep_for(timings_.roomWait);
      oldest = getOldestUnlockedTrackId();
      if (oldest != -1) break;
      ++attempts;
      log(1, kFunction, trackId, "Waiting for oldest unlocked track Iteration: " + std::to_string(attempts));
      if (attempts >= 10) throw std::runtime_error("Waiting for oldest unlocked track never stops");
    }
    log(1, kFunction, trackId, "Releasing oldest unlocked track with ID: " + std::to_string(oldest));
    releaseTrackReaderInternal(oldest);
  }

  std::shared_ptr<TrackInfo> record = find(trackId);
  if (!record) {
    std::lock_guard<std::mutex> table(tableLock_);
    log(1, kFunction, trackId, "Adding new track.");
    record = makeRecord(trackId);
    tracks_[trackId] = record;
    trackOrder_.push_front(trackId);
  }

  std::unique_lock<std::mutex> track(record->trackLock);
  if (!record->hasStatus()) {
    const std::shared_ptr<beatport::client> client = context_.holder().client();
    if (!client) throw std::runtime_error("Client not initialized");
    auto readers = context_.holder().lockReaders();
    client->guest().openTrackReader(&onGuestReport, this, trackId);
  }
  log(1, kFunction, trackId, "Waiting for track reader");
  bool missing = false;
  bool reported = false;
  {
    std::unique_lock<std::mutex> report(record->reportLock);
    reported = record->reported.wait_for(report, timings_.readerWait, [&] {
      missing = !holds(trackId, record);
      return missing || record->hasStatus();
    });
  }
  if (missing || !holds(trackId, record)) throw std::runtime_error("Track not found");
  if (!reported || !record->hasStatus()) {
    throw std::runtime_error("Timeout occurred while waiting for track reader in addTrack");
  }
  log(1, kFunction, trackId, "Got track reader");
  return record;
}

std::int64_t GuestTrackManager::getOldestUnlockedTrackId() {
  log(0, "GuestTrackManager::getOldestUnlockedTrackId", "Getting oldest unlocked track ID");
  std::lock_guard<std::mutex> table(tableLock_);
  for (auto id = trackOrder_.rbegin(); id != trackOrder_.rend(); ++id) {
    const auto found = tracks_.find(*id);
    if (found == tracks_.end()) continue;
    std::unique_lock<std::mutex> track(found->second->trackLock, std::try_to_lock);
    if (track.owns_lock()) return *id;
  }
  return -1;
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

void GuestTrackManager::updateTrack(beatport::AssetReader* reader, std::int32_t status, std::int64_t trackId,
                                    std::int32_t total, std::int32_t downloaded) {
  constexpr const char* kFunction = "GuestTrackManager::updateTrack";
  const std::string line = std::string("Updating track with status ") + loadStatusName(status) +
                           " total: " + std::to_string(total) + " downloaded: " + std::to_string(downloaded);
  log(status == 1 ? 0 : 1, kFunction, trackId, line);
  if (status == 0 || status == 1) context_.callDownloadProgressCallback(trackId, downloaded, total);

  std::lock_guard<std::mutex> update(updateLock_);
  std::shared_ptr<TrackInfo> record;
  {
    std::lock_guard<std::mutex> table(tableLock_);
    const auto found = tracks_.find(trackId);
    if (found != tracks_.end()) {
      record = found->second;
    } else if (reader != nullptr && closingReaders_.count(reader) != 0) {
      // The reader of a removed record, about to be closed: a new record would close it twice.
      return;
    } else {
      record = makeRecord(trackId);
      tracks_[trackId] = record;
      trackOrder_.push_front(trackId);
      log(1, kFunction, trackId, std::string("Track added with status ") + loadStatusName(status));
    }
  }
  record->reader.store(reader);
  record->totalBytes.store(total);
  record->downloadedBytes.store(downloaded);
  record->status.store(status);
  record->readerArrived.store(true);
  if (downloaded == total && record->downloadDurationMs.load() == 0) {
    const std::int64_t elapsed = (steadyNow() - record->createdTime) / 1000000;
    if (elapsed > 30000) log(1, kFunction, trackId, "Download took longer than 30 seconds");
    record->downloadDurationMs.store(elapsed);
    log(1, kFunction, trackId, "Track download complete with duration: " + std::to_string(elapsed) + "ms");
  }
  announce(*record);
}

void GuestTrackManager::remove(const std::shared_ptr<TrackInfo>& record) {
  {
    std::lock_guard<std::mutex> table(tableLock_);
    const auto found = tracks_.find(record->trackId);
    if (found != tracks_.end() && found->second == record) tracks_.erase(found);
    if (record->hasReader()) closingReaders_.insert(record->reader.load());
  }
  announce(*record);
}

void GuestTrackManager::closeReaderOf(TrackInfo& record) {
  beatport::AssetReader* reader = nullptr;
  {
    std::lock_guard<std::mutex> track(record.trackLock);
    reader = record.hasReader() ? record.reader.exchange(nullptr) : nullptr;
    if (reader == nullptr) return;
    try {
      if (const std::shared_ptr<beatport::client> client = context_.holder().client()) {
        auto readers = context_.holder().lockReaders();
        client->guest().closeReader(reader);
      }
    } catch (...) {
      std::lock_guard<std::mutex> table(tableLock_);
      closingReaders_.erase(reader);
      throw;
    }
  }
  std::lock_guard<std::mutex> table(tableLock_);
  closingReaders_.erase(reader);
}

void GuestTrackManager::releaseTrackReaderInternal(std::int64_t trackId) {
  constexpr const char* kFunction = "GuestTrackManager::releaseTrackReaderInternal";
  log(1, kFunction, trackId, "Releasing track reader");
  const std::shared_ptr<TrackInfo> record = find(trackId);
  if (!record) return;
  log(1, kFunction, trackId, "Releasing internal track reader");
  remove(record);
  {
    std::lock_guard<std::mutex> table(tableLock_);
    trackOrder_.remove(trackId);
  }
  // Waiters hold their own reference and see the track gone; the reader goes once a running read ends.
  if (record->hasReader()) {
    closeReaderOf(*record);
  } else {
    log(2, kFunction, trackId, "No reader to release for track");
  }
}

void GuestTrackManager::releaseTrackReader(std::int64_t trackId) {
  log(0, "GuestTrackManager::releaseTrackReader", trackId, "Releasing track reader");
  releaseTrackReaderInternal(trackId);
  log(0, "GuestTrackManager::releaseTrackReader", trackId, "Released track reader");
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

void GuestTrackManager::clearTracks(bool closeReaders) {
  log(1, "GuestTrackManager::clearTracks", "Clearing tracks");
  std::lock_guard<std::mutex> global(globalLock_);
  std::vector<std::shared_ptr<TrackInfo>> removed;
  {
    std::lock_guard<std::mutex> table(tableLock_);
    for (auto& [id, record] : tracks_) {
      removed.push_back(record);
      if (closeReaders && record->reader.load() != nullptr) closingReaders_.insert(record->reader.load());
    }
    tracks_.clear();
    trackOrder_.clear();
  }
  for (const auto& record : removed) announce(*record);
  if (!closeReaders) return;
  // Closed outside the table lock and each under its track lock, so a running read ends first.
  for (const auto& record : removed) {
    log(1, "GuestTrackManager::clearTracks", "Clearing track " + std::to_string(record->trackId));
    closeReaderOf(*record);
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
  const std::int64_t now = steadyNow();
  const std::int64_t limit = std::chrono::duration_cast<std::chrono::nanoseconds>(timings_.inactivity).count();
  std::vector<std::shared_ptr<TrackInfo>> idle;
  {
    std::lock_guard<std::mutex> table(tableLock_);
    for (const auto& [id, record] : tracks_) {
      if (now - record->lastAccessTime.load() >= limit) idle.push_back(record);
    }
  }
  for (const auto& record : idle) {
    remove(record);
    if (!record->hasReader()) continue;
    log(1, "GuestTrackManager::cleanupTask", record->trackId, "Releasing track reader due to inactivity");
    try {
      closeReaderOf(*record);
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
