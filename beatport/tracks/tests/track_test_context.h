#pragma once
// A context for the track managers' tests: a log kept in memory, a holder whose client signs in
// at the scripted service, and the track callbacks recorded.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "beatport-addon/bridge/track_context.h"
#include "beatport/client/tests/asset_fixture.h"
#include "beatport/client/tests/client_harness.h"

namespace beatport::testing {

struct TrackCall {
  std::int64_t trackId;
  std::int32_t status;  // -1 for a progress report
  std::int32_t total;
  std::int32_t downloaded;
};

class TrackTestContext final : public TrackContext {
 public:
  TrackTestContext();
  ~TrackTestContext() override;

  BridgeLog& log() override { return log_; }
  ClientHolder& holder() override { return holder_; }
  void callDownloadProgressCallback(std::int64_t trackId, std::int32_t downloaded, std::int32_t total) override;
  void callTrackLoadCallback(std::int64_t trackId, std::int32_t status, std::int32_t total,
                             std::int32_t downloaded) override;

  // Makes the client and signs a user with `decks` decks in; true on success.
  bool signIn(std::uint32_t decks, bool offline = true, std::uint32_t offlineTracks = 10);
  // Makes the client without a user and turns guest mode on; true on success.
  bool enableGuest();
  // Serves a preview of `size` bytes in pieces like serveTrack.
  void servePreview(std::int64_t id, std::size_t size, std::int32_t chunkBytes = 0, std::int32_t chunkDelayMs = 0);
  // Serves a track of `size` bytes, sent in pieces of `chunkBytes` every `chunkDelayMs`.
  void serveTrack(std::int64_t id, std::size_t size, std::int32_t chunkBytes = 0, std::int32_t chunkDelayMs = 0,
                  nlohmann::json extra = nlohmann::json::object());

  std::vector<TrackCall> calls();
  std::size_t logCount(const std::string& text);

  ServiceHarness harness;
  EventLog events;

 private:
  BridgeLog log_;
  ClientHolder holder_;
  std::mutex callsLock_;
  std::vector<TrackCall> calls_;
};

}  // namespace beatport::testing
