#include "common/file-replacement/mount_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <charconv>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

namespace tessaro::files {
namespace {

namespace fs = std::filesystem;

// The next field, up to a space (or the line's end); the line moves past the field and its space.
std::string_view nextField(std::string_view& line) {
  const std::size_t end = line.find(' ');
  const std::string_view field = line.substr(0, end);
  line.remove_prefix(end == std::string_view::npos ? line.size() : end + 1);
  return field;
}

template <typename Number>
std::optional<Number> decimal(std::string_view text) {
  Number value{};
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || failure != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A path as the table writes it: the kernel writes a space, tab, line feed or backslash as a
// backslash and three octal digits.
std::optional<fs::path> unescapedPath(std::string_view field) {
  std::string text;
  text.reserve(field.size());
  for (std::size_t at = 0; at < field.size(); ++at) {
    if (field[at] != '\\') {
      text.push_back(field[at]);
      continue;
    }
    if (field.size() - at < 4) return std::nullopt;
    int value = 0;
    for (std::size_t digit = at + 1; digit <= at + 3; ++digit) {
      if (field[digit] < '0' || field[digit] > '7') return std::nullopt;
      value = value * 8 + (field[digit] - '0');
    }
    if (value == 0 || value > 0xFF) return std::nullopt;
    text.push_back(static_cast<char>(value));
    at += 3;
  }
  fs::path path(std::move(text));
  // The kernel writes normal paths, with no NUL and no closing separator but that of "/".
  if (path.native().find('\0') != std::string::npos || !path.is_absolute() || path.lexically_normal().native() != path.native() ||
      (path.native().size() > 1 && path.native().back() == '/')) {
    return std::nullopt;
  }
  return path;
}

}  // namespace

std::optional<Mount> parseMountLine(std::string_view line) {
  Mount mount;
  const std::optional<std::uint64_t> id = decimal<std::uint64_t>(nextField(line));
  if (!id || !decimal<std::uint64_t>(nextField(line))) return std::nullopt;  // the parent's id
  const std::string_view device = nextField(line);
  const std::size_t colon = device.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::optional<unsigned> major = decimal<unsigned>(device.substr(0, colon));
  const std::optional<unsigned> minor = decimal<unsigned>(device.substr(colon + 1));
  if (!major || !minor) return std::nullopt;
  std::optional<fs::path> root = unescapedPath(nextField(line));
  std::optional<fs::path> point = unescapedPath(nextField(line));
  if (!root || !point) return std::nullopt;
  mount.id = *id;
  mount.device = makedev(*major, *minor);
  mount.root = std::move(*root);
  mount.point = std::move(*point);
  return mount;
}

std::vector<Mount> currentMounts() {
  std::vector<Mount> mounts;
  std::ifstream table("/proc/self/mountinfo");
  for (std::string line; std::getline(table, line);) {
    if (std::optional<Mount> mount = parseMountLine(line)) mounts.push_back(std::move(*mount));
  }
  return mounts;
}

namespace {

// Whether the mount still stands at its point, as the table read last said: the point's mount id and
// device are the mount's. Reading the table costs far more than looking at a point.
bool standsAtItsPoint(const Mount& mount) {
  struct statx status {};
  return ::statx(AT_FDCWD, mount.point.c_str(), AT_NO_AUTOMOUNT, STATX_MNT_ID, &status) == 0 &&
         (status.stx_mask & STATX_MNT_ID) != 0 && status.stx_mnt_id == mount.id &&
         makedev(status.stx_dev_major, status.stx_dev_minor) == mount.device;
}

// How long a read that found no top of a device answers for it.
constexpr std::chrono::seconds kMissedTopsKept{2};

std::vector<fs::path> topsIn(const std::vector<Mount>& mounts, dev_t device) {
  std::vector<fs::path> tops;
  for (const Mount& mount : mounts) {
    if (mount.device == device && mount.root == "/" && standsAtItsPoint(mount)) tops.push_back(mount.point);
  }
  return tops;
}

}  // namespace

std::vector<fs::path> fileSystemTops(dev_t device) {
  static std::mutex guard;
  static std::vector<Mount> lastRead;
  // Devices that a read found no top of, and when: every open looks for a journal, and a device
  // shown only in part (a bind mount of a folder, a subvolume) would have the table read each time.
  static std::map<dev_t, std::chrono::steady_clock::time_point> missedAt;
  const std::lock_guard<std::mutex> lock(guard);
  std::vector<fs::path> tops = topsIn(lastRead, device);
  if (!tops.empty()) return tops;
  const auto now = std::chrono::steady_clock::now();
  const auto missed = missedAt.find(device);
  if (missed != missedAt.end() && now - missed->second < kMissedTopsKept) return tops;
  lastRead = currentMounts();
  tops = topsIn(lastRead, device);
  if (tops.empty()) {
    missedAt[device] = now;
  } else {
    missedAt.erase(device);
  }
  return tops;
}

std::optional<fs::path> pathWithin(const fs::path& path, const fs::path& folder) {
  auto inPath = path.begin();
  for (auto inFolder = folder.begin(); inFolder != folder.end(); ++inFolder, ++inPath) {
    // The empty last part of a folder named with a closing separator ("/" itself) asks for nothing.
    if (inFolder->empty() && std::next(inFolder) == folder.end()) break;
    if (inPath == path.end() || *inPath != *inFolder) return std::nullopt;
  }
  fs::path within;
  for (; inPath != path.end(); ++inPath) {
    if (!inPath->empty()) within /= *inPath;
  }
  return within.empty() ? fs::path(".") : within;
}

std::optional<Mount> mountHolding(const std::vector<Mount>& mounts, const fs::path& path) {
  const Mount* holding = nullptr;
  for (const Mount& mount : mounts) {
    if (pathWithin(path, mount.point) &&
        (holding == nullptr || mount.point.native().size() >= holding->point.native().size())) {
      holding = &mount;
    }
  }
  if (holding == nullptr) return std::nullopt;
  return *holding;
}

}  // namespace tessaro::files
