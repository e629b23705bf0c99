#pragma once
// The record of one drive. An empty volumePath means the drive could not be read; such a record is
// never handed to JavaScript.
#include <cstdint>
#include <string>

namespace tessaro::drivetools {

struct DriveInfo {
  std::string name;  // volume label (may be empty); a network drive's last mount-point component
  std::string volumePath;
  std::string type;  // "Network Drive", "Removable Drive", or the file-system type
  std::int64_t sizeBytes = 0;
  std::string sizeFormatted;
  std::uint64_t freeBytes = 0;
  std::string freeFormatted;
  std::uint64_t availableBytes = 0;
  std::string availableFormatted;
  bool isNetworkShare = false;
  bool isReadable = false;
  bool isWriteable = false;
  bool isTimeMachine = false;
  bool isExternal = false;
};

}  // namespace tessaro::drivetools
