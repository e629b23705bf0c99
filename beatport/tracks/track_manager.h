#pragma once
// The streamed tracks open at one time for one service kind: one entry per track id with the
// client's reader, its last status and byte counts. Keeps at most the account's deck count open
// (evicting the least recently used idle track), lets callers wait for the client's answer, serves
// byte ranges while the track downloads, forwards progress to the context and releases tracks
// nobody used for a while.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "beatport-addon/bridge/track_context.h"
#include "beatport/tracks/reader_closings.h"

namespace beatport {
class AssetReader;
}

struct TrackManagerTimings {
  std::chrono::milliseconds inactivity{60000};
  std::chrono::milliseconds cleanupPeriod{10000};
  std::chrono::milliseconds readerWait{20000};
  std::chrono::milliseconds answerWait{50};
  std::chrono::milliseconds roomWait{100};
  std::chrono::milliseconds byteRetry{10};
  std::int32_t byteRetries = 12000;
};

class TrackManager {
 public:
  struct TrackInfo {
    std::chrono::steady_clock::time_point lastAccessTime = std::chrono::steady_clock::now();
    beatport::AssetReader* reader = nullptr;
    bool readerArrived = false;
    std::optional<std::int32_t> status;
    std::int64_t trackId = 0;
    std::int32_t totalBytes = 0;
    std::int32_t downloadedBytes = 0;
    std::chrono::steady_clock::time_point createdTime = lastAccessTime;
    std::int64_t downloadDurationMs = 0;
    bool released = false;
    bool readerRequested = false;
    std::mutex stateLock;
    std::mutex readLock;

    // Returns once the track is no longer downloading (no answer yet, a final status, released) or
    // the time has passed, looking every 20 ms.
    void waitWhileDownloading(std::int64_t milliseconds);
  };

  explicit TrackManager(TrackContext& context, TrackManagerTimings timings = {});
  ~TrackManager();
  TrackManager(const TrackManager&) = delete;
  TrackManager& operator=(const TrackManager&) = delete;

  // Throws std::runtime_error with the failure's text.
  std::shared_ptr<TrackInfo> addTrack(std::int64_t trackId, bool wait);
  std::int32_t getTrackBytes(std::int64_t trackId, std::uint8_t* destination, std::int32_t position,
                             std::int32_t count);
  std::int32_t tryReadTrackBytes(std::int64_t trackId, std::uint8_t* destination, std::int32_t position,
                                 std::int32_t count, std::uint8_t* endOfData);
  void releaseTrackReader(std::int64_t trackId);
  void releaseTrackReaderInternal(std::int64_t trackId);
  void reportPosition(std::int64_t trackId, std::int32_t position);
  void clearTracks(bool releaseReaders);
  void updateMaxTracks();
  std::vector<std::int64_t> getAllOpenTrackIds();
  void releaseLateReaders(std::int64_t timeoutMs);
  void forgetLateReaders();

  // The client's answer and progress report.
  void updateTrack(beatport::AssetReader* reader, std::int32_t status, std::int64_t trackId, std::int32_t total,
                   std::int32_t downloaded);
  // Ends the cleanup thread (the process's end does it for the contexts' managers).
  void stopCleanupTask();

  std::size_t lateReaderCount();

 private:
  using Condition = std::condition_variable_any;

  std::int64_t getOldestUnlockedTrackId();
  std::shared_ptr<Condition> getConditionVariable(std::int64_t trackId);
  void touchTrack(std::int64_t trackId);
  void startCleanupTask();
  void cleanupTask();
  void closeReader(TrackInfo& entry, beatport::AssetReader* reader);
  void log(std::int32_t level, const char* function, std::int64_t trackId, const std::string& message);
  void log(std::int32_t level, const char* function, const std::string& message);
  [[noreturn]] void fail(const std::string& text);

  TrackContext& context_;
  const TrackManagerTimings timings_;
  std::atomic<std::uint64_t> maxTracks_{0};

  std::recursive_mutex globalLock_;
  std::list<std::int64_t> trackOrder_;
  std::unordered_map<std::int64_t, std::shared_ptr<TrackInfo>> tracks_;
  std::map<std::int64_t, std::shared_ptr<Condition>> trackConditions_;
  std::unordered_set<std::int64_t> pendingReaderRequests_;
  std::unordered_map<std::int64_t, beatport::AssetReader*> lateReaders_;
  // Under globalLock_: readers being closed or closed, whose reports bring no entry back.
  ReaderClosings closings_;
  std::condition_variable_any pendingReadersChanged_;

  std::thread cleanupThread_;
  std::atomic<bool> cleanupRunning_{false};
  std::condition_variable cleanupWakeup_;
  std::mutex cleanupLock_;
};
