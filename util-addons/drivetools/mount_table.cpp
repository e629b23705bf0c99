/*
 * Takes a snapshot of the mount table and answers lookups from it. holding and visibleMounts both
 * rely on find, which searches backwards so that the latest mount on a point wins. The pointers
 * they return refer to entries_, so the table must outlive them.
 */
#include "util-addons/drivetools/mount_table.h"

#include <mntent.h>

#include <array>
#include <cstdio>
#include <memory>

namespace tessaro::drivetools {

std::optional<MountTable> MountTable::read(const std::string& tablePath) {
  std::unique_ptr<FILE, int (*)(FILE*)> table(::setmntent(tablePath.c_str(), "r"), ::endmntent);
  if (!table) return std::nullopt;
  MountTable result;
  mntent entry{};
  std::array<char, 4096> buffer{};
  // The strings in entry point into buffer, which the next call overwrites, so each is copied.
  while (::getmntent_r(table.get(), &entry, buffer.data(), static_cast<int>(buffer.size())) != nullptr) {
    result.entries_.push_back({entry.mnt_fsname, entry.mnt_dir, entry.mnt_type});
  }
  return result;
}

const MountEntry* MountTable::find(std::string_view mountPoint) const noexcept {
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->mountPoint == mountPoint) return &*it;
  }
  return nullptr;
}

const MountEntry* MountTable::holding(std::string_view path) const {
  const MountEntry* best = nullptr;
  for (const MountEntry* mount : visibleMounts()) {
    const std::string_view point = mount->mountPoint;
    // The next character must be a slash: "/mnt/data" holds "/mnt/data/x" but not "/mnt/database".
    const bool holds = point == "/" ? path.starts_with('/')
                                    : path.starts_with(point) && (path.size() == point.size() || path[point.size()] == '/');
    if (holds && (best == nullptr || point.size() > best->mountPoint.size())) best = mount;
  }
  return best;
}

std::vector<const MountEntry*> MountTable::visibleMounts() const {
  std::vector<const MountEntry*> mounts;
  for (const MountEntry& entry : entries_) {
    bool seen = false;
    for (const MountEntry* known : mounts) seen = seen || known->mountPoint == entry.mountPoint;
    if (!seen) mounts.push_back(find(entry.mountPoint));
  }
  return mounts;
}

}  // namespace tessaro::drivetools
