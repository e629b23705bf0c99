#pragma once
// Play analytics of one client: play positions arrive through the lock-free position ring, reader
// openings and closings through a queue; one thread keeps a play record with a heat map per playing
// reader, groups plays into sessions, and hands play, session and add-to-playlist events to the
// event store.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "beatport/client/analytics/listing_history.h"
#include "beatport/client/analytics/play_event_data.h"
#include "beatport/client/analytics/position_ring.h"
#include "beatport/client/core/support/client_logger.h"

namespace beatport {

struct DeviceStrings {
  std::string deviceId;
  std::string clientId;
  std::string clientVersion;
  std::string sdkVersion;
};

struct PlayEvent {
  std::int64_t trackId = 0;
  std::uint64_t reader = 0;
  bool offline = false;
  std::int32_t playTimestamp = 0;
  std::string streamQuality;
  std::string sessionId;
  std::uint64_t slots = 0;
  std::uint64_t playCount = 0;
  std::vector<std::uint32_t> heatmap;
  std::uint64_t lastSlot = 0;
  std::uint64_t ticks = 0;
};

struct PlaybackSession {
  std::int32_t start = 0;
  std::int32_t end = 0;
  std::string sessionId;
  std::uint64_t playCount = 0;
  std::vector<std::int64_t> itemIds;
};

struct AddToPlaylistEvent {
  std::vector<std::int64_t> trackIds;
  std::int64_t trackId = 0;
  std::string originUrl;
  std::int64_t sourceId = -1;
  std::int32_t endpoint = analytics::unknown;
};

// Event bodies, as the service receives them.
std::string sessionBody(const PlaybackSession& session, const std::string& trigger, const std::string& deviceName);
std::string playBody(const PlayEvent& play, const DeviceStrings& device, const std::string& deviceName);
std::string addToPlaylistBody(const AddToPlaylistEvent& event, const std::string& deviceName);
// "shutdown", "logout", "10min_timeout", or empty.
std::string triggerName(std::int32_t trigger);

class PlaybackAnalytics {
 public:
  using Send = std::function<void(const std::string& path, const std::string& body)>;
  using EventData = std::function<PlayEventData(std::uint64_t reader)>;

  // A track longer than this many 100-millisecond slots (24 hours) keeps its heat map at that length.
  static constexpr std::uint64_t kMaxSlots = 864001;

  // Reports the sessions that an earlier run left open. Throws std::runtime_error when sleepMs does
  // not fit in 32 bits.
  PlaybackAnalytics(std::shared_ptr<ILogger> logger, Send send, std::string sessionFolder, DeviceStrings device,
                    EventData eventData, std::string deviceName, PositionRing& positions, std::int64_t sleepMs,
                    std::chrono::milliseconds idleTimeout);
  ~PlaybackAnalytics();
  PlaybackAnalytics(const PlaybackAnalytics&) = delete;
  PlaybackAnalytics& operator=(const PlaybackAnalytics&) = delete;

  void start();
  void stopForLogout();
  void readerOpened(std::uint64_t reader, bool offline);
  void readerClosed(std::uint64_t reader);
  void queueAddToPlaylist(const std::vector<std::int64_t>& trackIds, std::int64_t trackId, const analytics::trackSource& source);
  bool isPlaying() const noexcept { return playing_.load() != 0; }

 private:
  struct ReaderEvent {
    std::int32_t kind = 0;  // 0 opened, 1 closed
    std::uint64_t reader = 0;
    bool offline = false;
  };

  void run();
  void stopThread();
  void handle(const ReaderEvent& event);
  void donePlaying(std::uint64_t reader);
  void startSession();
  void endSession(std::int32_t trigger);
  void makePlayEvent(std::uint64_t reader);
  void updateHeatmap(PlayEvent& play, std::int32_t position);
  void reportUnclosedSessions();
  void resetSession();
  std::string sessionFile(const std::string& sessionId) const;
  PlayEvent* playEventOf(std::uint64_t reader);

  std::shared_ptr<ILogger> logger_;
  Send send_;
  DeviceStrings device_;
  EventData eventData_;
  std::int64_t sleepMs_;
  std::chrono::milliseconds idleTimeout_;
  std::string sessionFolder_;
  std::atomic<std::int32_t> stopReason_{2};
  std::mutex mutex_;
  std::deque<ReaderEvent> readerEvents_;
  std::atomic<std::int32_t> playing_{0};
  std::list<PlayEvent> plays_;
  PositionRing& positions_;
  std::size_t readIndex_ = 0;
  std::vector<std::pair<std::uint64_t, bool>> openReaders_;
  PlaybackSession session_;
  std::optional<std::chrono::steady_clock::time_point> lastActivity_;
  std::atomic<bool> stop_{false};
  std::condition_variable wake_;
  std::thread thread_;
  std::string deviceName_;
  std::deque<AddToPlaylistEvent> addToPlaylist_;
};

}  // namespace beatport
