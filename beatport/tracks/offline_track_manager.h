#pragma once
// The readers of the tracks the user keeps offline (the locker) for one service kind: opening one
// starts the track's download into the locker. At most the account's offline maximum are open; one
// more closes the least recently added one that nobody uses.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "beatport/tracks/reported_track_manager.h"

struct OfflineTrackManagerTimings {
  std::chrono::milliseconds readerWait{30000};
  std::chrono::milliseconds roomWait{100};
};

class OfflineTrackManager : public ReportedTrackManager<ReportedTrack> {
 public:
  using TrackInfo = ReportedTrack;

  explicit OfflineTrackManager(TrackContext& context, OfflineTrackManagerTimings timings = {});

  void updateMaxTracks();
  // Throws std::runtime_error with the failure's text.
  std::shared_ptr<TrackInfo> addTrack(std::int64_t trackId);

 private:
  void closeOnClient(beatport::client& client, beatport::AssetReader* reader) override;

  const OfflineTrackManagerTimings timings_;
  std::atomic<std::uint64_t> maxTracks_{0};
};
