#include "beatport/tracks/reported_track_manager.h"

#include <exception>
#include <stdexcept>
#include <thread>
#include <vector>

#include "beatport/client/core/client.h"
#include "beatport/tracks/load_status_name.h"

template <typename Record>
ReportedTrackManager<Record>::ReportedTrackManager(TrackContext& context, std::string kind, bool slowDownloadNote)
    : context_(context), kind_(std::move(kind)), slowDownloadNote_(slowDownloadNote) {}

template <typename Record>
void ReportedTrackManager<Record>::log(std::int32_t level, const std::string& function, std::int64_t trackId,
                                       const std::string& message) {
  context_.log().write(level, function + "(" + std::to_string(trackId) + ")", message);
}

template <typename Record>
void ReportedTrackManager<Record>::log(std::int32_t level, const std::string& function, const std::string& message) {
  context_.log().write(level, function, message);
}

template <typename Record>
std::shared_ptr<Record> ReportedTrackManager<Record>::find(std::int64_t trackId) {
  std::lock_guard<std::mutex> table(tableLock_);
  const auto found = tracks_.find(trackId);
  return found == tracks_.end() ? nullptr : found->second;
}

template <typename Record>
bool ReportedTrackManager<Record>::holds(std::int64_t trackId, const std::shared_ptr<Record>& record) {
  return find(trackId) == record;
}

template <typename Record>
void ReportedTrackManager<Record>::announce(Record& record) {
  // Taken briefly so that a waiter between its test and its sleep cannot miss the news.
  { std::lock_guard<std::mutex> report(record.reportLock); }
  record.reported.notify_all();
}

template <typename Record>
std::int64_t ReportedTrackManager<Record>::getOldestUnlockedTrackId() {
  log(0, place("getOldestUnlockedTrackId"), "Getting oldest unlocked track ID");
  std::lock_guard<std::mutex> table(tableLock_);
  for (auto id = trackOrder_.rbegin(); id != trackOrder_.rend(); ++id) {
    const auto found = tracks_.find(*id);
    if (found == tracks_.end()) continue;
    std::unique_lock<std::mutex> track(found->second->trackLock, std::try_to_lock);
    if (track.owns_lock()) return *id;
  }
  return -1;
}

template <typename Record>
void ReportedTrackManager<Record>::makeRoom(const std::string& function, std::int64_t trackId, std::uint64_t maximum,
                                            std::chrono::milliseconds roomWait) {
  log(1, function, trackId, "Checking if we have reached maximum number of tracks");
  std::size_t open = 0;
  std::string order;
  {
    std::lock_guard<std::mutex> table(tableLock_);
    open = tracks_.size();
    for (const std::int64_t id : trackOrder_) order += std::to_string(id) + ", ";
  }
  if (open < maximum) return;
  log(1, function, trackId, "Reached maximum number of tracks, releasing oldest unlocked track");
  log(1, function, trackId, "Maxium number of tracks: " + std::to_string(static_cast<std::int64_t>(maximum)));
  log(1, function, trackId, "Track order list: " + order);
  std::int64_t oldest = getOldestUnlockedTrackId();
  int attempts = 0;
  while (oldest == -1) {
    log(1, function, trackId, "Waiting for oldest unlocked track");
    std::this_thread::sleep_for(roomWait);
    oldest = getOldestUnlockedTrackId();
    if (oldest != -1) break;
    ++attempts;
    log(1, function, trackId, "Waiting for oldest unlocked track Iteration: " + std::to_string(attempts));
    if (attempts >= 10) throw std::runtime_error("Waiting for oldest unlocked track never stops");
  }
  log(1, function, trackId, "Releasing oldest unlocked track with ID: " + std::to_string(oldest));
  releaseTrackReaderInternal(oldest);
}

template <typename Record>
std::shared_ptr<Record> ReportedTrackManager<Record>::findOrAdd(const std::string& function, std::int64_t trackId) {
  std::lock_guard<std::mutex> table(tableLock_);
  const auto found = tracks_.find(trackId);
  if (found != tracks_.end()) return found->second;
  log(1, function, trackId, "Adding new track.");
  auto record = std::make_shared<Record>();
  record->trackId = trackId;
  tracks_[trackId] = record;
  trackOrder_.push_front(trackId);
  return record;
}

template <typename Record>
void ReportedTrackManager<Record>::awaitFirstReport(std::int64_t trackId, const std::shared_ptr<Record>& record,
                                                    std::chrono::milliseconds wait) {
  bool missing = false;
  bool reported = false;
  {
    std::unique_lock<std::mutex> report(record->reportLock);
    reported = record->reported.wait_for(report, wait, [&] {
      missing = !holds(trackId, record);
      return missing || record->hasStatus();
    });
  }
  if (missing || !holds(trackId, record)) throw std::runtime_error("Track not found");
  if (!reported || !record->hasStatus()) {
    throw std::runtime_error("Timeout occurred while waiting for track reader in addTrack");
  }
}

template <typename Record>
void ReportedTrackManager<Record>::updateTrack(beatport::AssetReader* reader, std::int32_t status, std::int64_t trackId,
                                               std::int32_t total, std::int32_t downloaded) {
  const std::string function = place("updateTrack");
  const std::string line = std::string("Updating track with status ") + loadStatusName(status) +
                           " total: " + std::to_string(total) + " downloaded: " + std::to_string(downloaded);
  log(status == 1 ? 0 : 1, function, trackId, line);
  if (status == 0 || status == 1) context_.callDownloadProgressCallback(trackId, downloaded, total);

  std::lock_guard<std::mutex> update(updateLock_);
  std::shared_ptr<Record> record;
  {
    std::lock_guard<std::mutex> table(tableLock_);
    const auto found = tracks_.find(trackId);
    if (found != tracks_.end()) {
      record = found->second;
    } else if (closings_.isClosingOrClosed(reader)) {
      // The reader of a removed record: a new record would hold a closed reader and close it twice.
      return;
    } else {
      record = std::make_shared<Record>();
      record->trackId = trackId;
      tracks_[trackId] = record;
      trackOrder_.push_front(trackId);
      log(1, function, trackId, std::string("Track added with status ") + loadStatusName(status));
    }
  }
  record->reader.store(reader);
  record->totalBytes.store(total);
  record->downloadedBytes.store(downloaded);
  record->status.store(status);
  record->readerArrived.store(true);
  if (downloaded == total && record->downloadDurationMs.load() == 0) {
    const std::int64_t elapsed = (steadyNanoseconds() - record->createdTime) / 1000000;
    if (slowDownloadNote_ && elapsed > 30000) log(1, function, trackId, "Download took longer than 30 seconds");
    record->downloadDurationMs.store(elapsed);
    log(1, function, trackId, "Track download complete with duration: " + std::to_string(elapsed) + "ms");
  }
  announce(*record);
}

template <typename Record>
beatport::AssetReader* ReportedTrackManager<Record>::remove(const std::shared_ptr<Record>& record) {
  beatport::AssetReader* reader = nullptr;
  {
    std::lock_guard<std::mutex> table(tableLock_);
    const auto found = tracks_.find(record->trackId);
    if (found != tracks_.end() && found->second == record) {
      tracks_.erase(found);
      trackOrder_.remove(record->trackId);
    }
    if (record->hasReader()) {
      reader = record->reader.load();
      closings_.closing(reader);
      ++closingTracks_[record->trackId];
    }
  }
  // Waiters hold their own reference and see the track gone.
  announce(*record);
  return reader;
}

template <typename Record>
void ReportedTrackManager<Record>::closeReaderOf(Record& record, beatport::AssetReader* reader) {
  bool taken = false;
  std::shared_ptr<beatport::client> client;
  std::exception_ptr failure;
  {
    std::lock_guard<std::mutex> track(record.trackLock);
    beatport::AssetReader* expected = reader;
    taken = record.reader.compare_exchange_strong(expected, nullptr);
    if (taken) {
      try {
        client = context_.holder().client();
        if (client) {
          auto readers = context_.holder().lockReaders();
          closeOnClient(*client, reader);
        }
      } catch (...) {
        client.reset();
        failure = std::current_exception();
      }
    }
  }
  {
    std::lock_guard<std::mutex> table(tableLock_);
    // Only the caller that closed the reader ends its closing: the reader stays known until then.
    if (taken) closings_.closed(reader, client);
    const auto closing = closingTracks_.find(record.trackId);
    if (closing != closingTracks_.end() && --closing->second == 0) closingTracks_.erase(closing);
  }
  closeEnded_.notify_all();
  if (failure) std::rethrow_exception(failure);
}

template <typename Record>
void ReportedTrackManager<Record>::awaitClosesOf(std::int64_t trackId) {
  std::unique_lock<std::mutex> table(tableLock_);
  closeEnded_.wait(table, [&] { return closingTracks_.count(trackId) == 0; });
}

template <typename Record>
void ReportedTrackManager<Record>::releaseTrackReaderInternal(std::int64_t trackId) {
  const std::string function = place("releaseTrackReaderInternal");
  log(1, function, trackId, "Releasing track reader");
  const std::shared_ptr<Record> record = find(trackId);
  if (!record) {
    // Another caller may be closing its reader, after a running read.
    awaitClosesOf(trackId);
    return;
  }
  log(1, function, trackId, "Releasing internal track reader");
  // The reader goes once a running read ends.
  if (beatport::AssetReader* reader = remove(record)) {
    closeReaderOf(*record, reader);
  } else {
    log(2, function, trackId, "No reader to release for track");
  }
}

template <typename Record>
void ReportedTrackManager<Record>::releaseTrackReader(std::int64_t trackId) {
  log(0, place("releaseTrackReader"), trackId, "Releasing track reader");
  releaseTrackReaderInternal(trackId);
  log(0, place("releaseTrackReader"), trackId, "Released track reader");
}

template <typename Record>
void ReportedTrackManager<Record>::clearTracks(bool closeReaders) {
  const std::string function = place("clearTracks");
  log(1, function, "Clearing tracks");
  std::lock_guard<std::mutex> global(globalLock_);
  std::vector<std::pair<std::shared_ptr<Record>, beatport::AssetReader*>> removed;
  {
    std::lock_guard<std::mutex> table(tableLock_);
    for (auto& [id, record] : tracks_) {
      beatport::AssetReader* reader = closeReaders && record->hasReader() ? record->reader.load() : nullptr;
      if (reader != nullptr) {
        closings_.closing(reader);
        ++closingTracks_[id];
      }
      removed.emplace_back(record, reader);
    }
    tracks_.clear();
    trackOrder_.clear();
  }
  for (const auto& [record, reader] : removed) announce(*record);
  if (!closeReaders) return;
  // Closed outside the table lock and each under its track lock, so a running read ends first.
  for (const auto& [record, reader] : removed) {
    log(1, function, "Clearing track " + std::to_string(record->trackId));
    if (reader != nullptr) closeReaderOf(*record, reader);
  }
}

template class ReportedTrackManager<ReportedTrack>;
template class ReportedTrackManager<GuestTrack>;
