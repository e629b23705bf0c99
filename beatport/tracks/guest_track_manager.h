#pragma once
// The preview tracks read in guest mode for one service kind: at most eight open, the least
// recently used one that nobody uses evicted to make room, readers opened and closed through the
// guest client, and tracks nobody used for a minute closed by a cleanup thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "beatport/tracks/reported_track_manager.h"

struct GuestTrackManagerTimings {
  std::chrono::milliseconds inactivity{60000};
  std::chrono::milliseconds cleanupPeriod{10000};
  std::chrono::milliseconds readerWait{20000};
  std::chrono::milliseconds answerWait{50};
  std::chrono::milliseconds roomWait{100};
  std::chrono::milliseconds byteRetry{10};
  std::int32_t byteRetries = 12000;
};

class GuestTrackManager : public ReportedTrackManager<GuestTrack> {
 public:
  using TrackInfo = GuestTrack;

  static constexpr std::uint64_t kMaxTracks = 8;

  explicit GuestTrackManager(TrackContext& context, GuestTrackManagerTimings timings = {});
  ~GuestTrackManager() override;

  // Throws std::runtime_error with the failure's text.
  std::shared_ptr<TrackInfo> addTrack(std::int64_t trackId);
  std::int32_t getTrackBytes(std::int64_t trackId, std::uint8_t* destination, std::int32_t position,
                             std::int32_t count);
  void reportPosition(std::int64_t trackId, std::int32_t position);
  void stopCleanupTask();

 private:
  void closeOnClient(beatport::client& client, beatport::AssetReader* reader) override;
  void touch(std::int64_t trackId);
  void startCleanupTask();
  void cleanupTask();
  void cleanupPass();

  const GuestTrackManagerTimings timings_;

  std::thread cleanupThread_;
  std::atomic<bool> cleanupRunning_{false};
  std::condition_variable cleanupWakeup_;
  std::mutex cleanupLock_;
};
