#include "beatport/tracks/offline_track_manager.h"

#include <stdexcept>
#include <string>

#include "beatport/client/core/client.h"

namespace {

void onOfflineReport(beatport::client*, void* user, std::int64_t trackId, std::int32_t status, std::int32_t total,
                     std::int32_t downloaded, beatport::AssetReader* reader) {
  static_cast<OfflineTrackManager*>(user)->updateTrack(reader, status, trackId, total, downloaded);
}

}  // namespace

OfflineTrackManager::OfflineTrackManager(TrackContext& context, OfflineTrackManagerTimings timings)
    : ReportedTrackManager(context, "OfflineTrackManager", false), timings_(timings) {
  log(1, "OfflineTrackManager::OfflineTrackManager",
      "Initialized OfflineTrackManager with max tracks: " + std::to_string(maxTracks_.load()));
}

void OfflineTrackManager::closeOnClient(beatport::client& client, beatport::AssetReader* reader) {
  client.closeReader(reader);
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
  makeRoom(kFunction, trackId, maxTracks_.load(), timings_.roomWait);
  const std::shared_ptr<TrackInfo> record = findOrAdd(kFunction, trackId);

  std::lock_guard<std::mutex> track(record->trackLock);
  if (!record->hasStatus()) {
    const std::shared_ptr<beatport::client> client = context_.holder().client();
    if (!client) throw std::runtime_error("Client not initialized");
    auto readers = context_.holder().lockReaders();
    client->openOfflineTrackReader(trackId, &onOfflineReport, this);
  }
  log(1, kFunction, trackId, "Waiting for track reader");
  awaitFirstReport(trackId, record, timings_.readerWait);
  log(1, kFunction, trackId, "Got track reader");
  return record;
}
