#pragma once
// The sign-in states of the streaming sources and the states of their streamed tracks.
#include <cstdint>

namespace tessaro::audio_engine::streaming {

enum SessionState : std::int32_t {
  sessionUnavailable = 0,
  sessionSignedOut = 1,
  sessionSigningIn = 2,
  sessionSignedIn = 3,
  sessionLoginRequired = 4,
  sessionAnotherDevice = 5,
};

enum TrackState : std::int32_t {
  trackWaiting = 0,
  trackDownloading = 1,
  trackReady = 2,
  trackCantConnect = 3,
  trackTooManyTracks = 4,
  trackLoginRequired = 5,
  trackNoDecks = 7,
  trackAnotherDevice = 8,
  trackUnknownTrack = 9,
  trackDownloadError = 10,
  trackDiskError = 11,
  trackLockerFull = 12,
  trackOutOfMemory = 14,
};

// "unavailable", "signedOut", "signingIn", "signedIn", "loginRequired", "anotherDevice";
// "unavailable" for any other value.
const char* sessionStateName(std::int32_t state) noexcept;
// The track state's name; "waiting" for any other value.
const char* trackStateName(std::int32_t state) noexcept;
// States 0 to 4: the track may still become ready.
constexpr bool isLiveTrackState(std::int32_t state) noexcept { return state >= 0 && state <= 4; }

}  // namespace tessaro::audio_engine::streaming
