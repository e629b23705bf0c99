#pragma once
// The mounts this process sees (/proc/self/mountinfo), by which a folder of a file system is found
// again under whatever mount point and device number the file system has now: a drive plugged in
// again, a share mounted anew, the same file system mounted at two folders. A mount point is named by
// whoever mounted it (a drive's label becomes one), so the table is outside input: a line is read
// strictly and one that is not a mount's is left out.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tessaro::files {

struct Mount {
  std::uint64_t id = 0;
  dev_t device = 0;             // the device of the files it shows (st_dev)
  std::filesystem::path root;   // the folder of the file system that it shows, from its top ("/" for all of it)
  std::filesystem::path point;  // where this process sees it

  bool operator==(const Mount&) const = default;
};

// One line of the table: its mount id, "major:minor", root and mount point (absolute paths, the
// kernel's octal escapes undone), followed by the rest of the line. None for a line that does not
// begin so, or whose paths are not absolute and normal, or hold a NUL or a closing separator. Never
// throws but for want of memory.
std::optional<Mount> parseMountLine(std::string_view line);

// The mounts, in the table's order (a later mount at a point covers an earlier one); empty where
// the table cannot be read. Never throws but for want of memory.
std::vector<Mount> currentMounts();

// The points at which mounts of the device show the whole of its file system (their root "/"), as
// this process sees them now: from the table as it was last read while each such point still holds
// that mount (its mount id and device), else from the table read anew, unless a read of the last 2 s
// found none. Never throws but for want of memory.
std::vector<std::filesystem::path> fileSystemTops(dev_t device);

// The mount that the absolute, normal path lies under: of the mounts whose point it lies at or
// below, the one with the longest point, the last of those at one point; none where there is none.
std::optional<Mount> mountHolding(const std::vector<Mount>& mounts, const std::filesystem::path& path);

// The path below `folder` that `path` lies at ("." for the folder itself), both absolute and normal;
// none where it does not lie at or below it.
std::optional<std::filesystem::path> pathWithin(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace tessaro::files
