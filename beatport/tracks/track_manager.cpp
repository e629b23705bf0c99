/*
 * Runs each track from request to close. addTrack makes room, sends one reader request and may
 * wait; the client's answer comes back through onReaderAnswer to updateTrack, which fills the
 * entry and wakes the waiters, and the read methods then pull bytes through the stored reader.
 * Releasing first marks and removes the entry, then closes its reader once a running read has let
 * go. globalLock_ guards the maps, the usage order and the reader bookkeeping, each entry's
 * stateLock its status fields, and its readLock the use of the reader. Where locks nest,
 * globalLock_ or readLock is taken before stateLock, never after it.
 */
#include "beatport/tracks/track_manager.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "beatport/tracks/load_status_name.h"

namespace {

// The user pointer is the manager that addTrack passed with the request, held raw, so the manager
// must outlive the requests it has sent. The arguments are reordered for updateTrack.
void onReaderAnswer(beatport::client*, void* user, std::int64_t trackId, std::int32_t status, std::int32_t total,
                    std::int32_t downloaded, beatport::AssetReader* reader) {
  static_cast<TrackManager*>(user)->updateTrack(reader, status, trackId, total, downloaded);
}

std::string statusText(const std::optional<std::int32_t>& status) {
  return status ? std::to_string(*status) : "none";
}

}  // namespace

// Holds stateLock only for each look and sleeps without it, so updateTrack can store a new status
// in between. A time of zero or less returns without looking at all.
void TrackManager::TrackInfo::waitWhileDownloading(std::int64_t milliseconds) {
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(milliseconds)) {
    {
      std::lock_guard<std::mutex> state(stateLock);
      if (released || !status || *status != 1) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The limit starts at 0, so addTrack and getTrackBytes throw until updateMaxTracks has run with a
// client present.
TrackManager::TrackManager(TrackContext& context, TrackManagerTimings timings)
    : context_(context), timings_(timings) {
  log(1, "TrackManager::TrackManager", "Initialized TrackManager with max tracks: " + std::to_string(maxTracks_.load()));
  startCleanupTask();
}

// The thread must be joined here: it uses this object's members, and destroying a std::thread that
// is still joinable ends the process.
TrackManager::~TrackManager() { stopCleanupTask(); }

void TrackManager::log(std::int32_t level, const char* function, std::int64_t trackId, const std::string& message) {
  context_.log().write(level, std::string(function) + "(" + std::to_string(trackId) + ")", message);
}

void TrackManager::log(std::int32_t level, const char* function, const std::string& message) {
  context_.log().write(level, function, message);
}

void TrackManager::fail(const std::string& text) { throw std::runtime_error(text); }

// Returns the shared entry. While the caller keeps that pointer, the use count stays above one,
// and neither eviction nor the idle cleanup picks the track. Without wait, the entry may come back
// before the client has answered.
std::shared_ptr<TrackManager::TrackInfo> TrackManager::addTrack(std::int64_t trackId, bool wait) {
  constexpr const char* kFunction = "TrackManager::addTrack";
  log(0, kFunction, trackId, "Adding track");
  if (maxTracks_.load() == 0) {
    log(2, kFunction, trackId, "Maximum number of tracks is 0");
    fail("Maximum number of tracks is 0");
  }
  {
    std::shared_ptr<TrackInfo> existing;
    {
      std::lock_guard<std::recursive_mutex> guard(globalLock_);
      const auto found = tracks_.find(trackId);
      if (found != tracks_.end()) existing = found->second;
    }
    if (existing) {
      std::unique_lock<std::mutex> state(existing->stateLock);
      // An entry without a status is still waiting for its answer, so it goes on to the slower
      // path below, where the caller can wait for it.
      if (!existing->released && existing->status) {
        // touchTrack takes globalLock_, and other methods take stateLock while holding
        // globalLock_. Keeping stateLock here would reverse that order and could deadlock.
        state.unlock();
        touchTrack(trackId);
        log(0, kFunction, trackId, "Track already added returning track");
        return existing;
      }
    }
  }

  // With wait, up to ten looks for room with a pause after each of the first nine, about 900 ms at
  // the default roomWait. Without wait, the first look that finds neither room nor a track to
  // evict throws.
  const int attemptLimit = wait ? 10 : 1;
  int attempts = 0;
  std::unique_lock<std::recursive_mutex> global(globalLock_);
  while (true) {
    // A track that already has an entry needs no new place, so it passes even when the limit is
    // reached.
    if (tracks_.size() < maxTracks_.load() || tracks_.count(trackId) != 0) {
      global.unlock();
      break;
    }
    const std::int64_t oldest = getOldestUnlockedTrackId();
    // Dropped before releasing or sleeping: closing the evicted reader can wait for a read, and
    // other threads need the lock to finish with their tracks.
    global.unlock();
    if (oldest != -1) {
      log(1, kFunction, trackId, "Releasing oldest unlocked track with ID: " + std::to_string(oldest));
      releaseTrackReaderInternal(oldest);
      break;
    }
    if (++attempts >= attemptLimit) fail("Waiting for oldest unlocked track never stops");
    log(1, kFunction, trackId, "Waiting for oldest unlocked track");
    std::this_thread::sleep_for(timings_.roomWait);
    global.lock();
  }

  // The lock was free for a moment, so the entry is looked up afresh; another thread may have
  // added it meanwhile.
  global.lock();
  std::shared_ptr<TrackInfo> entry;
  const auto found = tracks_.find(trackId);
  if (found == tracks_.end()) {
    log(1, kFunction, trackId, "Adding new track.");
    entry = std::make_shared<TrackInfo>();
    entry->trackId = trackId;
    tracks_.emplace(trackId, entry);
    trackOrder_.push_front(trackId);
  } else {
    entry = found->second;
  }
  const std::shared_ptr<Condition> condition = getConditionVariable(trackId);
  bool request = false;
  {
    std::lock_guard<std::mutex> state(entry->stateLock);
    // Sent only when there is neither an answer nor a request under way, so several callers adding
    // the same track share one request.
    request = !entry->status && !entry->readerRequested;
    if (request && !context_.holder().isTearingDown()) entry->readerRequested = true;
  }
  if (request) {
    if (context_.holder().isTearingDown()) {
      global.unlock();
      // Takes out the entry again and wakes anyone already waiting on it, who then sees it
      // released.
      releaseTrackReaderInternal(trackId);
      fail("Beatport client is shutting down");
    }
    // Registered before the request goes out, so that an answer arriving at once finds the id to
    // erase. releaseLateReaders waits for this set to empty.
    pendingReaderRequests_.insert(trackId);
    global.unlock();
    try {
      const std::shared_ptr<beatport::client> client = context_.holder().client();
      if (!client) throw std::runtime_error("Client not initialized");
      auto readers = context_.holder().lockReaders();
      client->openTrackReader(&onReaderAnswer, this, trackId);
    } catch (...) {
      // Undoes the request marks, so a later addTrack can ask again and releaseLateReaders does
      // not wait for an answer that will not come. The entry itself stays in the map.
      std::lock_guard<std::recursive_mutex> again(globalLock_);
      {
        std::lock_guard<std::mutex> state(entry->stateLock);
        entry->readerRequested = false;
      }
      pendingReaderRequests_.erase(trackId);
      pendingReadersChanged_.notify_all();
      throw;
    }
  } else {
    global.unlock();
  }

  if (wait) {
    std::unique_lock<std::mutex> state(entry->stateLock);
    log(1, kFunction, trackId, "Waiting for track reader");
    // Any status ends the wait, a failed one included, so the caller still has to check the status
    // of the entry it gets.
    condition->wait_for(state, timings_.readerWait, [&entry] { return entry->released || entry->status.has_value(); });
    if (entry->released) fail("Track not found");
    if (!entry->status) fail("Timeout occurred while waiting for track reader in addTrack");
    log(1, kFunction, trackId, "Got track reader");
  }
  return entry;
}

// The context is called before any lock of the manager is taken. Status 0 reaches both callbacks,
// 1 only the progress one, and any other only the load one. The two callbacks take total and
// downloaded in opposite order.
void TrackManager::updateTrack(beatport::AssetReader* reader, std::int32_t status, std::int64_t trackId,
                               std::int32_t total, std::int32_t downloaded) {
  constexpr const char* kFunction = "TrackManager::updateTrack";
  if (status == 0 || status == 1) context_.callDownloadProgressCallback(trackId, downloaded, total);
  const std::string line = std::string("Updating track with status ") + loadStatusName(status) +
                           " total: " + std::to_string(total) + " downloaded: " + std::to_string(downloaded);
  if (status == 1) {
    log(0, kFunction, trackId, line);
  } else {
    context_.callTrackLoadCallback(trackId, status, total, downloaded);
    log(1, kFunction, trackId, line);
  }

  std::unique_lock<std::recursive_mutex> global(globalLock_);
  // Whatever its status, the first report counts as the answer to the request and may let
  // releaseLateReaders go on.
  if (pendingReaderRequests_.erase(trackId) != 0) pendingReadersChanged_.notify_all();
  std::shared_ptr<TrackInfo> entry;
  const auto found = tracks_.find(trackId);
  if (found == tracks_.end()) {
    // A report of a reader being or already closed would bring back an entry that holds it closed.
    if (closings_.isClosingOrClosed(reader)) return;
    // During teardown no new entry is made. The reader is parked for releaseLateReaders to close;
    // a null one has nothing to close and is only logged.
    if (context_.holder().isTearingDown()) {
      if (reader != nullptr) lateReaders_.emplace(trackId, reader);
      log(2, kFunction, trackId, "Reader arrived during client teardown");
      return;
    }
    entry = std::make_shared<TrackInfo>();
    entry->trackId = trackId;
    tracks_.emplace(trackId, entry);
    trackOrder_.push_front(trackId);
    log(1, kFunction, trackId, std::string("Track added with status ") + loadStatusName(status));
  } else {
    entry = found->second;
  }
  const std::shared_ptr<Condition> condition = getConditionVariable(trackId);
  global.unlock();
  {
    // The reader, its arrival flag and the status change together under stateLock, so a waiter
    // never sees one without the others.
    std::lock_guard<std::mutex> state(entry->stateLock);
    entry->reader = reader;
    entry->readerArrived = true;
    entry->status = status;
    entry->totalBytes = total;
    entry->downloadedBytes = downloaded;
    // Measured at the first report with equal counts: an entry created at 0 ms whose report of 500
    // of 500 bytes comes at 1200 ms stores 1200, and later reports leave it alone. Counts of 0 and
    // 0 are equal too.
    if (entry->downloadedBytes == entry->totalBytes && entry->downloadDurationMs == 0) {
      entry->downloadDurationMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - entry->createdTime)
                                      .count();
      log(1, kFunction, trackId,
          "Track download complete with duration: " + std::to_string(entry->downloadDurationMs) + "ms");
    }
  }
  condition->notify_all();
}

// Blocks until count bytes are copied, the data ends or the read fails. An unknown track gives 0
// rather than an exception, and a count below 1 also gives 0, without needing a client.
std::int32_t TrackManager::getTrackBytes(std::int64_t trackId, std::uint8_t* destination, std::int32_t position,
                                         std::int32_t count) {
  constexpr const char* kFunction = "TrackManager::getTrackBytes";
  log(1, kFunction, trackId,
      "Getting track bytes with positionBytes: " + std::to_string(position) + " numBytes: " + std::to_string(count));
  if (maxTracks_.load() == 0) {
    log(2, kFunction, trackId, "Maximum number of tracks is 0");
    fail("Maximum number of tracks is 0");
  }
  std::shared_ptr<TrackInfo> entry;
  std::shared_ptr<Condition> condition;
  {
    std::lock_guard<std::recursive_mutex> guard(globalLock_);
    const auto found = tracks_.find(trackId);
    if (found == tracks_.end()) return 0;
    entry = found->second;
    condition = getConditionVariable(trackId);
  }
  touchTrack(trackId);

  beatport::AssetReader* reader = nullptr;
  {
    std::unique_lock<std::mutex> state(entry->stateLock);
    if (!entry->readerArrived) {
      log(1, kFunction, trackId, "Waiting for track reader");
      // The wait is short, 50 ms by default. If it runs out with no answer, the status is still
      // empty and the call throws with "status=none".
      condition->wait_for(state, timings_.answerWait, [&entry] { return entry->released || entry->readerArrived; });
      if (entry->released) fail("Track not found");
      if (!entry->status || *entry->status > 1) {
        fail("Track reader not found or wrong status (status=" + statusText(entry->status) + ")");
      }
    }
    if (entry->reader == nullptr) {
      fail("Track reader not found or wrong status (status=" + statusText(entry->status) + ")");
    }
    reader = entry->reader;
  }
  log(1, kFunction, trackId, "Got track reader");

  // Held for the whole loop, sleeps included, so closeReader cannot close the reader under a
  // running read. A release sets the released flag first, and the check at the top of each pass
  // then ends the loop and frees the lock.
  std::lock_guard<std::mutex> reading(entry->readLock);
  {
    // The track may have been released while this thread waited for readLock, and its reader may
    // be closed by now, so the flag is checked again.
    std::lock_guard<std::mutex> state(entry->stateLock);
    if (entry->released) fail("Track released");
  }
  const std::shared_ptr<beatport::client> client = context_.holder().client();
  std::int32_t offset = 0;
  std::int32_t total = 0;
  std::int32_t retries = 0;
  if (count >= 1) {
    if (!client) fail("Track released");
    while (true) {
      {
        std::lock_guard<std::mutex> state(entry->stateLock);
        if (entry->released) fail("Track released during read");
      }
      const std::int32_t chunk = count - offset;
      log(0, kFunction, trackId,
          "Gettings bytes from position: " + std::to_string(offset) + " chunkSize: " + std::to_string(chunk));
      std::uint8_t endOfData = 0;
      // Each pass asks for what is left. With position 1000 and count 500, a first result of 200
      // makes the next call ask for 300 bytes at 1200, written at destination + 200.
      const std::int32_t result = client->readAsset(reader, destination + offset, position + offset, chunk, &endOfData);
      log(0, kFunction, trackId, "Got track bytes: " + std::to_string(result));
      // -2 is taken as bytes not there yet: the read is tried again unless the status has turned
      // to a failure. The defaults allow 12000 tries 10 ms apart, about two minutes, and the count
      // starts again after any result of zero or more.
      if (result == -2) {
        {
          std::lock_guard<std::mutex> state(entry->stateLock);
          if (entry->status && *entry->status != 0 && *entry->status != 1) {
            fail(std::string("Track download failed with status ") + loadStatusName(*entry->status));
          }
        }
        if (++retries > timings_.byteRetries) fail("Timed out waiting for track bytes");
        std::this_thread::sleep_for(timings_.byteRetry);
      } else if (result < 0) {
        // Other negative results go to the caller unchanged, even if earlier passes have already
        // written part of the destination.
        return result;
      } else {
        retries = 0;
        offset += result;
        total += result;
      }
      if (offset >= count || endOfData != 0) break;
    }
  }
  log(1, kFunction, trackId, "Got track bytes: " + std::to_string(total));
  return total;
}

// The variant that does not wait for data. It gives -3 when the track cannot be read (unknown,
// released, unanswered, failed, no client or reader) and -2 when another read holds the track;
// otherwise it passes on the result of a single readAsset call, which may cover less than count.
std::int32_t TrackManager::tryReadTrackBytes(std::int64_t trackId, std::uint8_t* destination, std::int32_t position,
                                             std::int32_t count, std::uint8_t* endOfData) {
  std::shared_ptr<TrackInfo> entry;
  {
    std::lock_guard<std::recursive_mutex> guard(globalLock_);
    const auto found = tracks_.find(trackId);
    if (found == tracks_.end()) return -3;
    entry = found->second;
  }
  beatport::AssetReader* reader = nullptr;
  {
    std::lock_guard<std::mutex> state(entry->stateLock);
    if (entry->released || !entry->status || (*entry->status != 0 && *entry->status != 1) || !entry->readerArrived) {
      return -3;
    }
    reader = entry->reader;
  }
  std::unique_lock<std::mutex> reading(entry->readLock, std::try_to_lock);
  if (!reading.owns_lock()) return -2;
  {
    std::lock_guard<std::mutex> state(entry->stateLock);
    if (entry->released) return -3;
  }
  const std::shared_ptr<beatport::client> client = context_.holder().client();
  if (!client || reader == nullptr) return -3;
  touchTrack(trackId);
  return client->readAsset(reader, destination, position, count, endOfData);
}

// Walks from the back of trackOrder_, where the least recently used ids are. With the order 7, 3,
// 9 from the front, 9 still downloading and 3 at status 0 and unheld, it returns 3. -1 means
// nothing can be evicted.
std::int64_t TrackManager::getOldestUnlockedTrackId() {
  log(0, "TrackManager::getOldestUnlockedTrackId", "Getting oldest unlocked track ID");
  std::lock_guard<std::recursive_mutex> guard(globalLock_);
  for (auto id = trackOrder_.rbegin(); id != trackOrder_.rend(); ++id) {
    const auto found = tracks_.find(*id);
    // The map holds one reference, so a higher count means a caller still uses the entry. The
    // iterator adds none; copying the pointer here would make every entry look held.
    if (found == tracks_.end() || found->second.use_count() > 1) continue;
    std::lock_guard<std::mutex> state(found->second->stateLock);
    // Tracks still waiting for an answer or still downloading are passed over.
    if (found->second->status && *found->second->status != 1) return *id;
  }
  return -1;
}

// Can block for as long as a running read lasts, so callers come here without globalLock_ and with
// the entry already marked released, which makes that read stop.
void TrackManager::closeReader(TrackInfo& entry, beatport::AssetReader* reader) {
  std::shared_ptr<beatport::client> client;
  {
    // Under the track's read lock: a running read ends before its reader goes.
    std::lock_guard<std::mutex> reading(entry.readLock);
    client = context_.holder().client();
    if (client && reader != nullptr) {
      auto readers = context_.holder().lockReaders();
      client->closeReader(reader);
    }
  }
  std::lock_guard<std::recursive_mutex> guard(globalLock_);
  closings_.closed(reader, client);
}

// Safe to call for an unknown id, which is ignored. The entry's state is changed under
// globalLock_, while waking and closing come after it is dropped.
void TrackManager::releaseTrackReaderInternal(std::int64_t trackId) {
  constexpr const char* kFunction = "TrackManager::releaseTrackReaderInternal";
  log(1, kFunction, trackId, "Releasing track reader");
  std::shared_ptr<TrackInfo> entry;
  std::shared_ptr<Condition> condition;
  beatport::AssetReader* reader = nullptr;
  bool arrived = false;
  {
    std::lock_guard<std::recursive_mutex> guard(globalLock_);
    const auto found = tracks_.find(trackId);
    if (found == tracks_.end()) return;
    // This copy keeps the entry alive after it leaves the map, since closeReader still needs its
    // readLock.
    entry = found->second;
    const auto waiting = trackConditions_.find(trackId);
    if (waiting != trackConditions_.end()) condition = waiting->second;
    {
      std::lock_guard<std::mutex> state(entry->stateLock);
      reader = entry->reader;
      arrived = entry->readerArrived;
      entry->released = true;
    }
    // Marked in the same locked section that erases the entry. Otherwise a report arriving in
    // between would find no entry and add one holding a reader about to be closed.
    if (arrived && reader != nullptr && context_.holder().client()) closings_.closing(reader);
    tracks_.erase(found);
    trackOrder_.remove(trackId);
    trackConditions_.erase(trackId);
  }
  // Waiters in addTrack and getTrackBytes hold their own pointer to the condition, so they wake
  // although the map has dropped it, see the released flag and throw.
  if (condition) condition->notify_all();
  if (arrived && reader != nullptr && context_.holder().client()) {
    closeReader(*entry, reader);
  } else {
    log(2, kFunction, trackId, "No reader to release for track");
  }
}

void TrackManager::releaseTrackReader(std::int64_t trackId) {
  log(0, "TrackManager::releaseTrackReader", trackId, "Releasing track reader");
  releaseTrackReaderInternal(trackId);
  log(0, "TrackManager::releaseTrackReader", trackId, "Released track reader");
}

void TrackManager::reportPosition(std::int64_t trackId, std::int32_t position) {
  constexpr const char* kFunction = "TrackManager::reportPosition";
  log(0, kFunction, trackId, "Reporting position");
  beatport::AssetReader* reader = nullptr;
  bool arrived = false;
  {
    std::lock_guard<std::recursive_mutex> guard(globalLock_);
    const auto found = tracks_.find(trackId);
    if (found == tracks_.end()) return;
    std::lock_guard<std::mutex> state(found->second->stateLock);
    reader = found->second->reader;
    arrived = found->second->readerArrived;
  }
  touchTrack(trackId);
  if (!arrived) {
    log(2, kFunction, trackId, "reportPosition skipped: no reader");
    return;
  }
  if (const std::shared_ptr<beatport::client> client = context_.holder().client(); client && reader != nullptr) {
    client->reportPosition(reader, position);
  }
}

// With releaseReaders false, the entries are dropped and their waiters woken, but the readers are
// neither closed nor marked as closing.
void TrackManager::clearTracks(bool releaseReaders) {
  log(1, "TrackManager::clearTracks", "Clearing tracks");
  std::vector<std::pair<std::shared_ptr<TrackInfo>, beatport::AssetReader*>> toClose;
  std::vector<std::shared_ptr<Condition>> conditions;
  {
    std::lock_guard<std::recursive_mutex> guard(globalLock_);
    for (auto& [id, entry] : tracks_) {
      std::lock_guard<std::mutex> state(entry->stateLock);
      entry->released = true;
      if (releaseReaders && entry->readerArrived) {
        toClose.emplace_back(entry, entry->reader);
        if (entry->reader != nullptr) closings_.closing(entry->reader);
      }
    }
    for (auto& [id, condition] : trackConditions_) conditions.push_back(condition);
    tracks_.clear();
    trackOrder_.clear();
    trackConditions_.clear();
  }
  for (const auto& condition : conditions) condition->notify_all();
  // Closed one after another without globalLock_, as each may wait for a running read.
  for (auto& [entry, reader] : toClose) closeReader(*entry, reader);
}

// Moves the id to the front, so the back stays the least recently used. Removing it first keeps
// each id in the list once. lastAccessTime is written and read under globalLock_, not stateLock.
void TrackManager::touchTrack(std::int64_t trackId) {
  std::lock_guard<std::recursive_mutex> guard(globalLock_);
  const auto found = tracks_.find(trackId);
  if (found == tracks_.end()) return;
  found->second->lastAccessTime = std::chrono::steady_clock::now();
  trackOrder_.remove(trackId);
  trackOrder_.push_front(trackId);
}

// The condition is made on first use and is waited on with the entry's stateLock. globalLock_ is
// recursive, so callers that already hold it can come here.
std::shared_ptr<TrackManager::Condition> TrackManager::getConditionVariable(std::int64_t trackId) {
  std::lock_guard<std::recursive_mutex> guard(globalLock_);
  auto& slot = trackConditions_[trackId];
  if (!slot) {
    log(1, "TrackManager::getConditionVariable", trackId, "Creating condition variable for track");
    slot = std::make_shared<Condition>();
  }
  return slot;
}

// Most recently used first. Tracks whose reader has not arrived are included.
std::vector<std::int64_t> TrackManager::getAllOpenTrackIds() {
  log(1, "TrackManager::getAllOpenTrackIds", "Getting all open track IDs");
  std::lock_guard<std::recursive_mutex> guard(globalLock_);
  return {trackOrder_.begin(), trackOrder_.end()};
}

// Without a client the limit falls to 0, which makes addTrack and getTrackBytes throw. Lowering
// the limit releases nothing by itself; entries already open stay.
void TrackManager::updateMaxTracks() {
  const std::shared_ptr<beatport::client> client = context_.holder().client();
  if (!client) {
    maxTracks_.store(0);
    return;
  }
  const auto decks = static_cast<std::int32_t>(client->getMaximumDecks());
  log(1, "TrackManager::updateMaxTracks", "Setting max tracks to: " + std::to_string(decks));
  maxTracks_.store(static_cast<std::uint64_t>(static_cast<std::int64_t>(decks)));
}

void TrackManager::startCleanupTask() {
  log(1, "TrackManager::startCleanupTask", "Starting cleanup task");
  // Set before the thread starts, or its loop could find the flag still false and end at once.
  cleanupRunning_.store(true);
  cleanupThread_ = std::thread([this] { cleanupTask(); });
}

void TrackManager::stopCleanupTask() {
  {
    // Changing the flag under cleanupLock_ keeps the wakeup from falling between the thread's
    // check and its sleep, which would delay the stop by a whole period. It also means waiting for
    // a cleanup pass in progress.
    std::lock_guard<std::mutex> guard(cleanupLock_);
    cleanupRunning_.store(false);
  }
  cleanupWakeup_.notify_all();
  // Joined after cleanupLock_ is free, because the thread must take it again to leave its wait. A
  // second call finds nothing to join and does nothing.
  if (cleanupThread_.joinable()) cleanupThread_.join();
}

void TrackManager::cleanupTask() {
  std::unique_lock<std::mutex> cleanup(cleanupLock_);
  while (cleanupRunning_.load()) {
    // Without a lease this pass is skipped. The lease lasts until the idle tracks are released and
    // is given back before the thread sleeps.
    if (TrackWorkLease lease = context_.holder().acquireTrackWork(false)) {
      std::vector<std::int64_t> idle;
      {
        std::lock_guard<std::recursive_mutex> guard(globalLock_);
        const auto now = std::chrono::steady_clock::now();
        for (const auto& [id, entry] : tracks_) {
          // With the defaults, a track that nobody holds and that was last used 61 s ago is
          // released, whatever its status. Ids are only collected here, since releasing erases
          // from the map being walked.
          if (entry.use_count() <= 1 && now - entry->lastAccessTime >= timings_.inactivity) idle.push_back(id);
        }
      }
      for (const std::int64_t id : idle) {
        log(1, "TrackManager::cleanupTask", id, "Releasing track reader due to inactivity");
        releaseTrackReaderInternal(id);
      }
    }
    cleanupWakeup_.wait_for(cleanup, timings_.cleanupPeriod, [this] { return !cleanupRunning_.load(); });
  }
}

// Waits for outstanding requests to be answered, then closes the readers that were parked during
// teardown. The wait gives up globalLock_ only once, so the caller must not hold it already, or
// updateTrack could not get in. A negative timeout counts as zero.
void TrackManager::releaseLateReaders(std::int64_t timeoutMs) {
  std::unordered_map<std::int64_t, beatport::AssetReader*> late;
  {
    std::unique_lock<std::recursive_mutex> global(globalLock_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<std::int64_t>(timeoutMs, 0));
    if (!pendingReadersChanged_.wait_until(global, deadline, [this] { return pendingReaderRequests_.empty(); })) {
      log(2, "TrackManager::releaseLateReaders",
          "Reader requests still unanswered: " + std::to_string(pendingReaderRequests_.size()));
      // After the timeout the unanswered requests are forgotten, so a later call does not wait for
      // them again.
      pendingReaderRequests_.clear();
    }
    late.swap(lateReaders_);
    // Marked as closing before globalLock_ is dropped, so a further report from one of these
    // readers creates no entry.
    for (const auto& [id, reader] : late) closings_.closing(reader);
  }
  const std::shared_ptr<beatport::client> client = context_.holder().client();
  for (const auto& [id, reader] : late) {
    if (client) {
      log(1, "TrackManager::releaseLateReaders", id, "Releasing reader that arrived during teardown");
      auto readers = context_.holder().lockReaders();
      client->closeReader(reader);
    }
    std::lock_guard<std::recursive_mutex> guard(globalLock_);
    closings_.closed(reader, client);
  }
}

// Drops the parked pointers without closing them through the client.
void TrackManager::forgetLateReaders() {
  std::lock_guard<std::recursive_mutex> guard(globalLock_);
  if (lateReaders_.empty()) return;
  log(2, "TrackManager::forgetLateReaders",
      "Dropping readers that arrived after teardown: " + std::to_string(lateReaders_.size()));
  lateReaders_.clear();
}

std::size_t TrackManager::lateReaderCount() {
  std::lock_guard<std::recursive_mutex> guard(globalLock_);
  return lateReaders_.size();
}
