#pragma once
// The preview tracks read in guest mode for one service kind: at most eight open, the least
// recently used one that nobody uses evicted to make room, readers opened and closed through the
// guest client, and tracks nobody used for a minute closed by a cleanup thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "beatport-addon/bridge/track_context.h"

namespace beatport {
class AssetReader;
}

struct GuestTrackManagerTimings {
  std::chrono::milliseconds inactivity{60000};
  std::chrono::milliseconds cleanupPeriod{10000};
  std::chrono::milliseconds readerWait{20000};
  std::chrono::milliseconds answerWait{50};
  std::chrono::milliseconds roomWait{100};
  std::chrono::milliseconds byteRetry{10};
  std::int32_t byteRetries = 12000;
};

class GuestTrackManager {
 public:
  // The fields a report writes are atomic: callers and waiters read them without holding up a report.
  struct TrackInfo {
    static constexpr std::int32_t kNoStatus = INT32_MIN;

    std::atomic<std::int64_t> lastAccessTime{0};
    std::atomic<beatport::AssetReader*> reader{nullptr};
    std::atomic<bool> readerArrived{false};
    std::atomic<std::int32_t> status{kNoStatus};
    std::int64_t trackId = 0;
    std::atomic<std::int32_t> totalBytes{0};
    std::atomic<std::int32_t> downloadedBytes{0};
    std::int64_t createdTime = 0;
    std::atomic<std::int64_t> downloadDurationMs{0};
    // Held for a whole read, while addTrack opens and waits for the reader, and while the reader is
    // closed.
    std::mutex trackLock;
    // What waiters for a report sleep on; a report or a removal announces itself here.
    std::mutex reportLock;
    std::condition_variable reported;

    bool hasStatus() const noexcept { return status.load() != kNoStatus; }
    bool hasReader() const noexcept { return readerArrived.load() && reader.load() != nullptr; }
  };

  static constexpr std::uint64_t kMaxTracks = 8;

  explicit GuestTrackManager(TrackContext& context, GuestTrackManagerTimings timings = {});
  ~GuestTrackManager();
  GuestTrackManager(const GuestTrackManager&) = delete;
  GuestTrackManager& operator=(const GuestTrackManager&) = delete;

  // Throws std::runtime_error with the failure's text.
  std::shared_ptr<TrackInfo> addTrack(std::int64_t trackId);
  std::int32_t getTrackBytes(std::int64_t trackId, std::uint8_t* destination, std::int32_t position,
                             std::int32_t count);
  void updateTrack(beatport::AssetReader* reader, std::int32_t status, std::int64_t trackId, std::int32_t total,
                   std::int32_t downloaded);
  void releaseTrackReader(std::int64_t trackId);
  void reportPosition(std::int64_t trackId, std::int32_t position);
  void clearTracks(bool closeReaders);
  void stopCleanupTask();

  bool isOpen(std::int64_t trackId);

 private:
  std::shared_ptr<TrackInfo> find(std::int64_t trackId);
  void touch(std::int64_t trackId);
  std::int64_t getOldestUnlockedTrackId();
  bool holds(std::int64_t trackId, const std::shared_ptr<TrackInfo>& record);
  static void announce(TrackInfo& record);
  void releaseTrackReaderInternal(std::int64_t trackId);
  // Takes the record out of the table; its reader counts as closing from then on.
  void remove(const std::shared_ptr<TrackInfo>& record);
  // Closes the record's reader under its track lock (never in the middle of a read).
  void closeReaderOf(TrackInfo& record);
  void startCleanupTask();
  void cleanupTask();
  void cleanupPass();
  void log(std::int32_t level, const char* function, std::int64_t trackId, const std::string& message);
  void log(std::int32_t level, const char* function, const std::string& message);

  TrackContext& context_;
  const GuestTrackManagerTimings timings_;

  std::list<std::int64_t> trackOrder_;
  std::unordered_map<std::int64_t, std::shared_ptr<TrackInfo>> tracks_;
  // Readers taken from their records and not yet closed: their reports bring no record back.
  std::unordered_set<beatport::AssetReader*> closingReaders_;
  std::mutex tableLock_;
  std::mutex globalLock_;
  std::mutex updateLock_;

  std::thread cleanupThread_;
  std::atomic<bool> cleanupRunning_{false};
  std::condition_variable cleanupWakeup_;
  std::mutex cleanupLock_;
};
