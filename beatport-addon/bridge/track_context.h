#pragma once
// What the track work of one service kind needs of its context: the log, the client holder and the
// two track callbacks. The add-on's BaseContext is the one implementation; tests make their own.
#include <cstdint>

#include "beatport-addon/bridge/bridge_log.h"
#include "beatport-addon/bridge/client_holder.h"

class TrackContext {
 public:
  virtual ~TrackContext() = default;

  virtual BridgeLog& log() = 0;
  virtual ClientHolder& holder() = 0;
  virtual void callDownloadProgressCallback(std::int64_t trackId, std::int32_t downloaded, std::int32_t total) = 0;
  virtual void callTrackLoadCallback(std::int64_t trackId, std::int32_t status, std::int32_t total,
                                     std::int32_t downloaded) = 0;

  // The track managers' part of a teardown (ClientTeardown calls them in this order).
  virtual void clearTracksForTeardown() {}
  virtual void releaseLateReaders(std::int64_t /*timeoutMs*/) {}
  virtual void forgetLateReaders() {}
};
