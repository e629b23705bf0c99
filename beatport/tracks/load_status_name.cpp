#include "beatport/tracks/load_status_name.h"

const char* loadStatusName(std::int32_t status) noexcept {
  switch (status) {
    case 0: return "FullyLoaded";
    case 1: return "DownloadProgress";
    case 2: return "LoginRequired";
    case 3: return "UpdatingUser";
    case 4: return "CantConnect";
    case 5: return "OutOfMemory";
    case 6: return "TooManyTracksOpen";
    case 8: return "NoOfflinePermission";
    case 9: return "DiskError";
    case 10: return "UnknownTrack";
    case 11: return "DownloadError";
    case 12: return "LockerFull";
    case 13: return "AnotherDeviceIsPlaying";
    case 14: return "Cancelled";
    default: return "Unknown status";
  }
}
