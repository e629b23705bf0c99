#pragma once
// Reads drive records: a drive is a mounted file system whose source is a block device or a network
// file system, or the root file system.
#include <cstdint>
#include <string>
#include <vector>

#include "util-addons/drivetools/drive_info.h"
#include "util-addons/drivetools/mount_table.h"

namespace tessaro::drivetools {

class DriveHelper {
 public:
  explicit DriveHelper(bool verbose, std::string mountTablePath = MountTable::kSystemTable)
      : verbose_(verbose), mountTablePath_(std::move(mountTablePath)) {}

  // Records of all readable drives, in mount-table order.
  std::vector<DriveInfo> listDrives() const;
  // The record of the mounted file system that holds `path`, any absolute path: the longest mount
  // point before it once its links are resolved (paths inside network shares are matched as written,
  // never resolved). The record keeps `path` as given; empty when it cannot be read.
  DriveInfo readDrive(const std::string& path) const;

  static std::string formatSize(std::uint64_t bytes);

 private:
  void log(const std::string& message) const;
  DriveInfo readMountedDrive(const std::string& path, const MountEntry& mount) const;

  bool verbose_;
  std::string mountTablePath_;
};

}  // namespace tessaro::drivetools
