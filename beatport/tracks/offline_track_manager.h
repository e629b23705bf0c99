#pragma once
// The readers of the tracks the user keeps offline (the locker) for one service kind: opening one
// starts the track's download into the locker. At most the account's offline maximum are open; one
// more closes the least recently added one that nobody uses.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "beatport-addon/bridge/track_context.h"

namespace beatport {
class AssetReader;
}

struct OfflineTrackManagerTimings {
  std::chrono::milliseconds readerWait{30000};
  std::chrono::milliseconds roomWait{100};
};

class OfflineTrackManager {
 public:
  // The fields a report writes are atomic: callers and waiters read them without holding up a report.
  struct TrackInfo {
    static constexpr std::int32_t kNoStatus = INT32_MIN;

    std::atomic<beatport::AssetReader*> reader{nullptr};
    std::atomic<bool> readerArrived{false};
    std::atomic<std::int32_t> status{kNoStatus};
    std::int64_t trackId = 0;
    std::atomic<std::int32_t> totalBytes{0};
    std::atomic<std::int32_t> downloadedBytes{0};
    std::int64_t createdTime = 0;
    std::atomic<std::int64_t> downloadDurationMs{0};
    // Held while addTrack opens and waits for the reader, and while the reader is closed.
    std::mutex trackLock;
    std::mutex reportLock;
    std::condition_variable reported;

    bool hasStatus() const noexcept { return status.load() != kNoStatus; }
    bool hasReader() const noexcept { return readerArrived.load() && reader.load() != nullptr; }
  };

  explicit OfflineTrackManager(TrackContext& context, OfflineTrackManagerTimings timings = {});
  OfflineTrackManager(const OfflineTrackManager&) = delete;
  OfflineTrackManager& operator=(const OfflineTrackManager&) = delete;

  void updateMaxTracks();
  // Throws std::runtime_error with the failure's text.
  std::shared_ptr<TrackInfo> addTrack(std::int64_t trackId);
  void updateTrack(beatport::AssetReader* reader, std::int32_t status, std::int64_t trackId, std::int32_t total,
                   std::int32_t downloaded);
  void releaseTrackReader(std::int64_t trackId);
  void clearTracks(bool closeReaders);

  bool isOpen(std::int64_t trackId);

 private:
  std::shared_ptr<TrackInfo> find(std::int64_t trackId);
  bool holds(std::int64_t trackId, const std::shared_ptr<TrackInfo>& record);
  static void announce(TrackInfo& record);
  std::int64_t getOldestUnlockedTrackId();
  void releaseTrackReaderInternal(std::int64_t trackId);
  void closeReaderOf(TrackInfo& record);
  void log(std::int32_t level, const char* function, std::int64_t trackId, const std::string& message);
  void log(std::int32_t level, const char* function, const std::string& message);

  TrackContext& context_;
  const OfflineTrackManagerTimings timings_;
  std::atomic<std::uint64_t> maxTracks_{0};

  std::list<std::int64_t> trackOrder_;
  std::unordered_map<std::int64_t, std::shared_ptr<TrackInfo>> tracks_;
  // Readers taken from their records and not yet closed: their reports bring no record back.
  std::unordered_set<beatport::AssetReader*> closingReaders_;
  std::mutex tableLock_;
  std::mutex globalLock_;
  std::mutex updateLock_;
};
