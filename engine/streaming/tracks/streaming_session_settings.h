#pragma once
// What the application asks of the streaming sources, and what they report back.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tessaro::audio_engine::streaming {

// The settings of one "streamingSession" message.
struct StreamingSessionSettings {
  bool staging = false;
  std::string folder;       // the client's data folder
  std::string redirectUri;  // empty when absent
  bool signedIn = false;    // whether the user wants to be signed in
  std::int64_t generation = 0;  // changed by the application to force a fresh client; only compared

  bool operator==(const StreamingSessionSettings&) const = default;
};

struct SessionStatus {
  std::int32_t state = 0;
  std::string message;
  std::int32_t maximumDecks = 0;
  std::string sdkVersion;
};

struct TrackUpdate {
  std::string path;
  std::int64_t trackId = 0;
  std::int32_t status = 0;
  std::int64_t downloaded = 0;
  std::int64_t total = 0;
  std::string message;
};

struct StreamingSourcesOptions {
  std::function<void(const SessionStatus&)> status;
  std::function<void(const TrackUpdate&)> track;
  // The streamed tracks being played now: (URL, position in seconds).
  std::function<std::vector<std::pair<std::string, double>>()> playingPositions;
  // Bounds how long opening or reading a track waits, in seconds.
  double waitLimit = 20.0;
};

}  // namespace tessaro::audio_engine::streaming
