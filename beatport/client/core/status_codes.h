#pragma once
// The values that cross the client library's interfaces: user states, events, track load states and
// the result codes of service requests with their texts.
#include <cstdint>

namespace beatport {

inline constexpr const char* kLibraryVersion = "v2.12.0";

enum class userState : std::int32_t { SignedOut = 0, Updating = 1, Online = 2, Offline = 3 };

enum class partnerEvent : std::int32_t {
  LoginSucceeded = 0,
  AuthorizationRequired = 1,
  NoDecks = 2,
  LoginFailed = 3,
  StopPlayback = 4,
  LoggedOut = 5,
};

// The state of one track as the asset store reports it (the JavaScript enumeration LoadStatus).
enum class LoadStatus : std::int32_t {
  FullyLoaded = 0,
  DownloadProgress = 1,
  LoginRequired = 2,
  UpdatingUser = 3,
  CantConnect = 4,
  OutOfMemory = 5,
  TooManyTracksOpen = 6,
  NoOfflinePermission = 8,
  DiskError = 9,
  UnknownTrack = 10,
  DownloadError = 11,
  LockerFull = 12,
  AnotherDeviceIsPlaying = 13,
  Cancelled = 14,
};

// Result codes of service requests (the JavaScript enumeration QueryStatus).
enum class QueryStatus : std::int32_t {
  NotModified = -1,
  Success = 0,
  LoginRequired = 1,
  UpdatingUser = 2,
  CantConnect = 3,
  OutOfMemory = 4,
  DiskError = 5,
  BadRequest = 6,
  Unauthorized = 7,
  Forbidden = 8,
  NotFound = 9,
  HttpError = 10,
  Offline = 11,
};

// The client's text for a result code; null for Success and for codes without a text.
const char* queryStatusText(std::int32_t code) noexcept;
inline const char* queryStatusText(QueryStatus code) noexcept { return queryStatusText(static_cast<std::int32_t>(code)); }

inline constexpr std::int32_t toInt(QueryStatus code) noexcept { return static_cast<std::int32_t>(code); }
inline constexpr std::int32_t toInt(LoadStatus status) noexcept { return static_cast<std::int32_t>(status); }
inline constexpr std::int32_t toInt(partnerEvent event) noexcept { return static_cast<std::int32_t>(event); }
inline constexpr std::int32_t toInt(userState state) noexcept { return static_cast<std::int32_t>(state); }

}  // namespace beatport
