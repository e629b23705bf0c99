#include "beatport/tracks/offline_track_manager.h"

#include <stdexcept>
#include <thread>
#include <vector>

#include "beatport/client/core/client.h"
#include "beatport/tracks/load_status_name.h"

namespace {

std::int64_t steadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void onOfflineReport(beatport::client*, void* user, std::int64_t trackId, std::int32_t status, std::int32_t total,
                     std::int32_t downloaded, beatport::AssetReader* reader) {
  static_cast<OfflineTrackManager*>(user)->updateTrack(reader, status, trackId, total, downloaded);
}

std::shared_ptr<OfflineTrackManager::TrackInfo> makeRecord(std::int64_t trackId) {
  auto record = std::make_shared<OfflineTrackManager::TrackInfo>();
  record->trackId = trackId;
  record->createdTime = steadyNow();
  return record;
}

}  // namespace

OfflineTrackManager::OfflineTrackManager(TrackContext& context, OfflineTrackManagerTimings timings)
    : context_(context), timings_(timings) {
  log(1, "OfflineTrackManager::OfflineTrackManager",
      "Initialized OfflineTrackManager with max tracks: " + std::to_string(maxTracks_.load()));
}

void OfflineTrackManager::log(std::int32_t level, const char* function, std::int64_t trackId,
                              const std::string& message) {
  context_.log().write(level, std::string(function) + "(" + std::to_string(trackId) + ")", message);
}

void OfflineTrackManager::log(std::int32_t level, const char* function, const std::string& message) {
  context_.log().write(level, function, message);
}

std::shared_ptr<OfflineTrackManager::TrackInfo> OfflineTrackManager::find(std::int64_t trackId) {
  std::lock_guard<std::mutex> table(tableLock_);
  const auto found = tracks_.find(trackId);
  return found == tracks_.end() ? nullptr : found->second;
}

bool OfflineTrackManager::isOpen(std::int64_t trackId) { return find(trackId) != nullptr; }

bool OfflineTrackManager::holds(std::int64_t trackId, const std::shared_ptr<TrackInfo>& record) {
  return find(trackId) == record;
}

void OfflineTrackManager::announce(TrackInfo& record) {
  // Taken briefly so that a waiter between its test and its sleep cannot miss the news.
  { std::lock_guard<std::mutex> report(record.reportLock); }
  record.reported.notify_all();
}

void OfflineTrackManager::updateMaxTracks() {
  const std::shared_ptr<beatport::client> client = context_.holder().client();
  if (!client) {
    maxTracks_.store(0);
    return;
  }
  const auto count = static_cast<std::int32_t>(client->getMaximumOfflineTracks());
  log(1, "OfflineTrackManager::updateMaxTracks", "Setting max offline tracks to: " + std::to_string(count));
  maxTracks_.store(static_cast<std::uint64_t>(static_cast<std::int64_t>(count)));
}

std::shared_ptr<OfflineTrackManager::TrackInfo> OfflineTrackManager::addTrack(std::int64_t trackId) {
  constexpr const char* kFunction = "OfflineTrackManager::addTrack";
  log(1, kFunction, trackId, "Adding track");
  log(1, kFunction, trackId, "Requesting global lock");
  std::lock_guard<std::mutex> global(globalLock_);
  log(1, kFunction, trackId, "Got global lock");
  {
    std::unique_lock<std::mutex> table(tableLock_);
    const auto found = tracks_.find(trackId);
    if (found != tracks_.end() && found->second->hasStatus()) {
      trackOrder_.remove(trackId);
      trackOrder_.push_front(trackId);
      table.unlock();
      log(1, kFunction, trackId, "Track already added returning track");
      return found->second;
    }
  }
  log(1, kFunction, trackId, "Checking if we have reached maximum number of tracks");
  std::size_t open = 0;
  std::string order;
  {
    std::lock_guard<std::mutex> table(tableLock_);
    open = tracks_.size();
    for (const std::int64_t id : trackOrder_) order += std::to_string(id) + ", ";
  }
  const std::uint64_t maximum = maxTracks_.load();
  if (open >= maximum) {
    log(1, kFunction, trackId, "Reached maximum number of tracks, releasing oldest unlocked track");
    log(1, kFunction, trackId,
        "Maxium number of tracks: " + std::to_string(static_cast<std::int64_t>(maximum)));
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

  std::lock_guard<std::mutex> track(record->trackLock);
  if (!record->hasStatus()) {
    const std::shared_ptr<beatport::client> client = context_.holder().client();
    if (!client) throw std::runtime_error("Client not initialized");
    auto readers = context_.holder().lockReaders();
    client->openOfflineTrackReader(trackId, &onOfflineReport, this);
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

std::int64_t OfflineTrackManager::getOldestUnlockedTrackId() {
  log(0, "OfflineTrackManager::getOldestUnlockedTrackId", "Getting oldest unlocked track ID");
  std::lock_guard<std::mutex> table(tableLock_);
  for (auto id = trackOrder_.rbegin(); id != trackOrder_.rend(); ++id) {
    const auto found = tracks_.find(*id);
    if (found == tracks_.end()) continue;
    std::unique_lock<std::mutex> track(found->second->trackLock, std::try_to_lock);
    if (track.owns_lock()) return *id;
  }
  return -1;
}

void OfflineTrackManager::updateTrack(beatport::AssetReader* reader, std::int32_t status, std::int64_t trackId,
                                      std::int32_t total, std::int32_t downloaded) {
  constexpr const char* kFunction = "OfflineTrackManager::updateTrack";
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
    record->downloadDurationMs.store(elapsed);
    log(1, kFunction, trackId, "Track download complete with duration: " + std::to_string(elapsed) + "ms");
  }
  announce(*record);
}

void OfflineTrackManager::closeReaderOf(TrackInfo& record) {
  beatport::AssetReader* reader = nullptr;
  {
    std::lock_guard<std::mutex> track(record.trackLock);
    reader = record.hasReader() ? record.reader.exchange(nullptr) : nullptr;
    if (reader == nullptr) return;
    if (const std::shared_ptr<beatport::client> client = context_.holder().client()) {
      auto readers = context_.holder().lockReaders();
      client->closeReader(reader);
    }
  }
  std::lock_guard<std::mutex> table(tableLock_);
  closingReaders_.erase(reader);
}

void OfflineTrackManager::releaseTrackReaderInternal(std::int64_t trackId) {
  constexpr const char* kFunction = "OfflineTrackManager::releaseTrackReaderInternal";
  log(1, kFunction, trackId, "Releasing track reader");
  const std::shared_ptr<TrackInfo> record = find(trackId);
  if (!record) return;
  log(1, kFunction, trackId, "Releasing internal track reader");
  {
    std::lock_guard<std::mutex> table(tableLock_);
    const auto found = tracks_.find(trackId);
    if (found != tracks_.end() && found->second == record) tracks_.erase(found);
    trackOrder_.remove(trackId);
    if (record->hasReader()) closingReaders_.insert(record->reader.load());
  }
  // Waiters hold their own reference and see the track gone.
  announce(*record);
  if (record->hasReader()) {
    closeReaderOf(*record);
  } else {
    log(2, kFunction, trackId, "No reader to release for track");
  }
}

void OfflineTrackManager::releaseTrackReader(std::int64_t trackId) {
  log(0, "OfflineTrackManager::releaseTrackReader", trackId, "Releasing track reader");
  releaseTrackReaderInternal(trackId);
  log(0, "OfflineTrackManager::releaseTrackReader", trackId, "Released track reader");
}

void OfflineTrackManager::clearTracks(bool closeReaders) {
  log(1, "OfflineTrackManager::clearTracks", "Clearing tracks");
  std::lock_guard<std::mutex> global(globalLock_);
  std::vector<std::shared_ptr<TrackInfo>> removed;
  {
    std::lock_guard<std::mutex> table(tableLock_);
    for (auto& [id, record] : tracks_) {
      removed.push_back(record);
      if (closeReaders && record->hasReader()) closingReaders_.insert(record->reader.load());
    }
    tracks_.clear();
    trackOrder_.clear();
  }
  for (const auto& record : removed) announce(*record);
  if (!closeReaders) return;
  // Closed outside the table lock, each under its track lock.
  for (const auto& record : removed) {
    log(1, "OfflineTrackManager::clearTracks", "Clearing track " + std::to_string(record->trackId));
    closeReaderOf(*record);
  }
}
