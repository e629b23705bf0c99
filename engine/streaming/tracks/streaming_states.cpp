/*
 * Turns the numeric session and track states into fixed names through two independent switches.
 * Both return pointers to string literals, which stay valid for the whole run and must not be
 * freed.
 */
#include "engine/streaming/tracks/streaming_states.h"

namespace tessaro::audio_engine::streaming {

const char* sessionStateName(std::int32_t state) noexcept {
  switch (state) {
    case sessionSignedOut: return "signedOut";
    case sessionSigningIn: return "signingIn";
    case sessionSignedIn: return "signedIn";
    case sessionLoginRequired: return "loginRequired";
    case sessionAnotherDevice: return "anotherDevice";
    // sessionUnavailable (0) has no case of its own and gets its name here, as an out-of-range
    // value such as 9 does.
    default: return "unavailable";
  }
}

const char* trackStateName(std::int32_t state) noexcept {
  switch (state) {
    case trackDownloading: return "downloading";
    case trackReady: return "ready";
    case trackCantConnect: return "cantConnect";
    case trackTooManyTracks: return "tooManyTracks";
    case trackLoginRequired: return "loginRequired";
    case trackNoDecks: return "noDecks";
    case trackAnotherDevice: return "anotherDevice";
    case trackUnknownTrack: return "unknownTrack";
    case trackDownloadError: return "downloadError";
    case trackDiskError: return "diskError";
    case trackLockerFull: return "lockerFull";
    case trackOutOfMemory: return "outOfMemory";
    // trackWaiting (0) lands here together with the unassigned numbers 6 and 13, so a new
    // enumerator without a case would read as waiting.
    default: return "waiting";
  }
}

}  // namespace tessaro::audio_engine::streaming
