#pragma once
// The mounted file systems in mount-table order, as the kernel lists them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro::drivetools {

struct MountEntry {
  std::string source;      // device or remote share, e.g. "/dev/sda1", "server:/export"
  std::string mountPoint;  // absolute path
  std::string type;        // file-system type, e.g. "ext4", "nfs4"
};

class MountTable {
 public:
  static constexpr const char* kSystemTable = "/proc/self/mounts";

  // Reads a table in the fstab format (escapes such as "\040" decoded); nullopt when unreadable.
  static std::optional<MountTable> read(const std::string& tablePath = kSystemTable);

  const std::vector<MountEntry>& entries() const noexcept { return entries_; }
  // The entry that is visible at the mount point (the last one mounted there), or null.
  const MountEntry* find(std::string_view mountPoint) const noexcept;
  // The visible entry whose mount point is the longest one before `path` (an absolute path without
  // "." or ".." components), whole components only; null when none is.
  const MountEntry* holding(std::string_view path) const;
  // Each mount point once, in the order of its first mount, with its visible entry.
  std::vector<const MountEntry*> visibleMounts() const;

 private:
  std::vector<MountEntry> entries_;
};

}  // namespace tessaro::drivetools
