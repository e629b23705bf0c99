/*
 * Turns mount-table entries into DriveInfo records. Both public readers load a fresh table on each
 * call, choose entries from it and pass them to readMountedDrive, which fills in the record.
 * Network file systems are answered from the table entry alone, while local ones are completed
 * with statvfs, the udev label links and sysfs. Failure is signalled by a record with an empty
 * volumePath, which listDrives drops and readDrive returns to its caller.
 */
#include "util-addons/drivetools/drive_helper.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string_view>
#include <system_error>

namespace tessaro::drivetools {
namespace {

// Compared whole and case-sensitively. A type listed here gets a record without sizes: the byte
// counts stay 0 and the formatted texts empty.
constexpr std::string_view kNetworkTypes[] = {"nfs", "nfs4", "cifs", "smb3", "fuse.sshfs"};
constexpr const char* kLabelFolder = "/dev/disk/by-label";

bool isNetworkType(std::string_view type) {
  for (std::string_view network : kNetworkTypes) {
    if (type == network) return true;
  }
  return false;
}

// The device number of a block-device source, or 0 when the source is none.
dev_t blockDeviceOf(const std::string& source) {
  struct stat info {};
  // Sources such as "server:/export" or "tmpfs" fail the slash test and are not looked up. stat
  // follows links, so a source that is a link to a device node yields the number of the device
  // itself.
  if (source.empty() || source.front() != '/' || ::stat(source.c_str(), &info) != 0) return 0;
  return S_ISBLK(info.st_mode) ? info.st_rdev : 0;
}

// udev writes unsafe bytes of a label as "\xNN".
std::string decodeLabel(std::string_view encoded) {
  std::string label;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    unsigned value = 0;
    if (encoded.substr(i, 2) == "\\x" && i + 4 <= encoded.size()) {
      const char* digits = encoded.data() + i + 2;
      const auto [end, error] = std::from_chars(digits, digits + 2, value, 16);
      // Both digits must parse, otherwise the backslash is kept as an ordinary character. In
      // "My\x20Disk" the escape starts at i = 2 and gives byte 32, a space; i += 3 and the loop's
      // own step then continue at 6, the "D".
      if (error == std::errc() && end == digits + 2) {
        label.push_back(static_cast<char>(value));
        i += 3;
        continue;
      }
    }
    label.push_back(encoded[i]);
  }
  return label;
}

std::string labelOf(dev_t device) {
  std::error_code error;
  // With the error code given, a missing label folder makes an empty loop, and the label is empty.
  for (const auto& link : std::filesystem::directory_iterator(kLabelFolder, error)) {
    struct stat info {};
    if (::stat(link.path().c_str(), &info) == 0 && S_ISBLK(info.st_mode) && info.st_rdev == device) {
      return decodeLabel(link.path().filename().string());
    }
  }
  return {};
}

// A partition is removable when the disk that holds it is.
bool isRemovable(dev_t device) {
  const std::string sysPath =
      "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
  std::error_code error;
  std::filesystem::path deviceFolder = std::filesystem::canonical(sysPath, error);
  if (error) return false;
  // Only a partition's sysfs folder has a "partition" file, and "removable" lies in the folder of
  // the whole disk one level up. For sda1 the flag is therefore read from sda.
  if (std::filesystem::exists(deviceFolder / "partition", error)) deviceFolder = deviceFolder.parent_path();
  std::ifstream removable(deviceFolder / "removable");
  char flag = '0';
  // A missing or unreadable flag file counts as not removable.
  return (removable >> flag) && flag == '1';
}

std::string lastComponent(const std::string& mountPoint) {
  const std::size_t slash = mountPoint.find_last_of('/');
  return slash == std::string::npos ? mountPoint : mountPoint.substr(slash + 1);
}

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::vector<DriveInfo> DriveHelper::listDrives() const {
  const std::optional<MountTable> table = MountTable::read(mountTablePath_);
  if (!table) {
    std::cerr << "Failed to get logical drives." << std::endl;
    return {};
  }
  std::vector<DriveInfo> drives;
  for (const MountEntry* mount : table->visibleMounts()) {
    // Root is kept whatever its source, for example an overlay without a block device. The network
    // test comes before blockDeviceOf, so the source of a share is not passed to stat.
    const bool isDrive = mount->mountPoint == "/" || isNetworkType(mount->type) || blockDeviceOf(mount->source) != 0;
    if (!isDrive) continue;
    DriveInfo drive = readMountedDrive(mount->mountPoint, *mount);
    if (!drive.volumePath.empty()) drives.push_back(std::move(drive));
  }
  return drives;
}

DriveInfo DriveHelper::readDrive(const std::string& path) const {
  if (path.empty() || path.front() != '/') {
    log("Invalid volume path: " + path);
    return {};
  }
  const std::optional<MountTable> table = MountTable::read(mountTablePath_);
  if (!table) {
    log("Failed to get volume information for: " + path);
    return {};
  }
  // A path inside a network share is answered from the table alone: resolving its links would ask
  // a server that may not answer.
  const std::string lexical = withoutTrailingSlashes(std::filesystem::path(path).lexically_normal().string());
  const MountEntry* mount = table->holding(lexical);
  if (mount == nullptr || !isNetworkType(mount->type)) {
    std::error_code error;
    // canonical fails on a path that does not exist, and the result is then an empty record, even
    // if an existing parent folder lies on a drive.
    const std::filesystem::path resolved = std::filesystem::canonical(path, error);
    mount = error ? nullptr : table->holding(resolved.string());
  }
  if (mount == nullptr) {
    log("Failed to get volume information for: " + path);
    return {};
  }
  return readMountedDrive(path, *mount);
}

DriveInfo DriveHelper::readMountedDrive(const std::string& path, const MountEntry& mount) const {
  DriveInfo drive;
  if (isNetworkType(mount.type)) {
    // Not queried further: a server that does not answer would stall the read.
    drive.volumePath = path;
    drive.name = lastComponent(mount.mountPoint);
    drive.isNetworkShare = true;
    drive.isReadable = true;
    drive.isWriteable = true;
    drive.type = "Network Drive";
    return drive;
  }
  struct statvfs volume {};
  if (::statvfs(path.c_str(), &volume) != 0) {
    log("Failed to get volume information for: " + path);
    return {};
  }
  // Device 0 means that the source is no block device: the label stays empty, the drive counts as
  // not removable and its type is the file-system type.
  const dev_t device = blockDeviceOf(mount.source);
  const bool removable = device != 0 && isRemovable(device);
  drive.name = device != 0 ? labelOf(device) : std::string();
  drive.volumePath = path;
  drive.isNetworkShare = false;
  drive.isReadable = true;
  drive.isWriteable = (volume.f_flag & ST_RDONLY) == 0;
  drive.isExternal = removable;
  drive.type = removable ? "Removable Drive" : mount.type;

  const std::uint64_t fragment = volume.f_frsize;
  // statvfs counts blocks in units of f_frsize, so 262144 blocks of 4096 bytes are 1073741824
  // bytes, shown as "1.00 GB". f_bfree includes blocks reserved for privileged users and f_bavail
  // leaves them out, so the available size can be the smaller one.
  drive.sizeBytes = static_cast<std::int64_t>(volume.f_blocks * fragment);
  drive.freeBytes = volume.f_bfree * fragment;
  drive.availableBytes = volume.f_bavail * fragment;
  drive.sizeFormatted = formatSize(static_cast<std::uint64_t>(drive.sizeBytes));
  drive.freeFormatted = formatSize(drive.freeBytes);
  drive.availableFormatted = formatSize(drive.availableBytes);
  return drive;
}

std::string DriveHelper::formatSize(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  // Units are steps of 1024: 1536 bytes become "1.50 KB". The second condition stops at the last
  // unit, so larger values keep growing in TB.
  while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
    value *= 1.0 / 1024.0;
    ++unit;
  }
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%.2f %s", value, kUnits[unit]);
  return text.data();
}

void DriveHelper::log(const std::string& message) const {
  if (!verbose_) return;
  std::cout << "[DriveHelper] " << message << std::endl;
}

}  // namespace tessaro::drivetools
