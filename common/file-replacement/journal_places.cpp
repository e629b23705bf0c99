#include "common/file-replacement/journal_places.h"

#include <fcntl.h>
#include <linux/types.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/file-replacement/mount_table.h"

// The kernel's ask for a file system's UUID (Linux 6.9 on), where the system's headers are older.
#ifndef FS_IOC_GETFSUUID
struct fsuuid2 {
  __u8 len;
  __u8 uuid[16];
};
#define FS_IOC_GETFSUUID _IOR(0x15, 0, struct fsuuid2)
#endif

namespace tessaro::files {
namespace {

namespace fs = std::filesystem;

constexpr const char* kApplication = "tessaro";

fs::path userCacheFolder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache != nullptr && fs::path(cache).is_absolute()) return cache;
  const char* home = std::getenv("HOME");
  if (home != nullptr && fs::path(home).is_absolute()) return fs::path(home) / ".cache";
  return {};
}

// A folder that nobody but its owner, this user or the file's, may enter or change: not a link, no
// rights for the group or others; on `device` where one is given.
bool isPrivateFolder(const fs::path& folder, uid_t fileOwner, std::optional<dev_t> device) {
  struct stat status {};
  return ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
         (status.st_uid == ::geteuid() || status.st_uid == fileOwner) && (status.st_mode & 077) == 0 &&
         (!device || status.st_dev == *device);
}

// The folder `name` (relative) in `root` where it is private; made first, with what is missing of it
// (the root too, unless `rootExists`), where `create`. One made here that cannot be private (a file
// system that keeps no modes) goes again.
std::optional<fs::path> privateFolder(const fs::path& root, const fs::path& name, uid_t fileOwner, bool create,
                                      std::optional<dev_t> device, bool rootExists = false) {
  fs::path folder = root;
  bool made = false;
  if (create && !rootExists) ::mkdir(folder.c_str(), 0700);
  for (const fs::path& part : name) {
    folder /= part;
    if (create) made = ::mkdir(folder.c_str(), 0700) == 0;
  }
  if (!isPrivateFolder(folder, fileOwner, device)) {
    if (made) ::rmdir(folder.c_str());
    return std::nullopt;
  }
  return folder;
}

std::string temporaryFolderOf(uid_t user) { return std::string(kApplication) + "-" + std::to_string(user); }
std::string topFolderOf(uid_t user) { return "." + temporaryFolderOf(user); }

std::optional<fs::path> ownCacheFolder(const struct stat& file, bool create) {
  const fs::path cache = userCacheFolder();
  if (cache.empty()) return std::nullopt;
  return privateFolder(cache, fs::path(kApplication) / "rewrites", file.st_uid, create, file.st_dev);
}

// Where a mount of the device shows the whole of its file system (the table's mounts are looked at
// where they stand).
std::optional<fs::path> fileSystemTop(dev_t device) {
  const std::vector<fs::path> tops = fileSystemTops(device);
  if (tops.empty()) return std::nullopt;
  return tops.front();
}

// Adds the folder, where there is one, unless it is there already.
void addOnce(std::vector<fs::path>& folders, const std::optional<fs::path>& folder) {
  if (folder && std::find(folders.begin(), folders.end(), folder->lexically_normal()) == folders.end()) {
    folders.push_back(folder->lexically_normal());
  }
}

// When the file was made, from its statx.
std::uint64_t birthIn(const struct statx& status) {
  if ((status.stx_mask & STATX_BTIME) == 0) return 0;
  return static_cast<std::uint64_t>(status.stx_btime.tv_sec) * 1000000000u + status.stx_btime.tv_nsec;
}

}  // namespace

std::uint64_t birthOf(int descriptor) noexcept {
  struct statx status {};
  return ::statx(descriptor, "", AT_EMPTY_PATH, STATX_BTIME, &status) == 0 ? birthIn(status) : 0;
}

std::uint64_t birthAt(const fs::path& path) noexcept {
  struct statx status {};
  return ::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &status) == 0 ? birthIn(status) : 0;
}

std::uint64_t fileSystemOf(int descriptor) noexcept {
  fsuuid2 uuid{};
  if (::ioctl(descriptor, FS_IOC_GETFSUUID, &uuid) != 0 || uuid.len == 0 || uuid.len > sizeof uuid.uuid) return 0;
  // Folded as the halves of a 16-byte UUID; a shorter one fills the first bytes.
  std::array<std::uint8_t, 8> folded{};
  for (std::size_t i = 0; i < uuid.len; ++i) folded[i % folded.size()] ^= uuid.uuid[i];
  std::uint64_t value = 0;
  std::memcpy(&value, folded.data(), folded.size());
  return value;
}

std::optional<fs::path> journalNamedBy(std::string_view attribute, std::string_view journalName) {
  if (attribute.empty() || attribute.size() > PATH_MAX || attribute.find('\0') != std::string_view::npos) return std::nullopt;
  fs::path journal{std::string(attribute)};
  // Compared as text: paths compare equal across doubled separators.
  if (!journal.is_absolute() || journal.lexically_normal().native() != journal.native() || journal.filename() != journalName) {
    return std::nullopt;
  }
  return journal;
}

std::string journalName(ino_t inode, std::uint64_t birth) {
  char name[64];
  std::snprintf(name, sizeof name, ".%" PRIx64 "-%" PRIx64 ".journal", static_cast<std::uint64_t>(inode), birth);
  return name;
}

std::string olderJournalName(dev_t device, ino_t inode) {
  char name[64];
  std::snprintf(name, sizeof name, ".%" PRIx64 "-%" PRIx64 ".rewrite", static_cast<std::uint64_t>(device),
                static_cast<std::uint64_t>(inode));
  return name;
}

std::vector<fs::path> journalFolders(const fs::path& besideFolder, const struct stat& file, bool create) {
  std::vector<fs::path> folders;
  const auto add = [&folders](const std::optional<fs::path>& folder) { addOnce(folders, folder); };
  struct stat beside {};
  const bool besideUsable = !besideFolder.empty() && ::stat(besideFolder.c_str(), &beside) == 0 && beside.st_dev == file.st_dev;
  // A file with one name is opened by that name alone, and its journal beside it goes with its folder;
  // one with others has it first where an open by any of them looks.
  if (besideUsable && file.st_nlink <= 1) add(besideFolder);
  // One of this system's own folders is made only where none before it is there but the folder
  // beside the file: a later one would take no journal while that one does.
  add(ownCacheFolder(file, create));
  if (const std::optional<fs::path> top = fileSystemTop(file.st_dev)) {
    const bool first = std::all_of(folders.begin(), folders.end(), [&](const fs::path& folder) { return folder == besideFolder; });
    add(privateFolder(*top, topFolderOf(::geteuid()), file.st_uid, create && first, file.st_dev, true));
    if (file.st_uid != ::geteuid()) add(privateFolder(*top, topFolderOf(file.st_uid), file.st_uid, false, file.st_dev, true));
  }
  if (besideUsable) add(besideFolder);
  return folders;
}

std::vector<fs::path> olderJournalFolders(const fs::path& besideFolder, const struct stat& file) {
  std::vector<fs::path> folders;
  const auto add = [&folders](const std::optional<fs::path>& folder) { addOnce(folders, folder); };
  if (!besideFolder.empty()) add(besideFolder);
  add(ownCacheFolder(file, false));
  std::error_code failure;
  if (const fs::path temporary = fs::temp_directory_path(failure); !failure) {
    add(privateFolder(temporary, temporaryFolderOf(::geteuid()), file.st_uid, false, std::nullopt));
    if (file.st_uid != ::geteuid()) add(privateFolder(temporary, temporaryFolderOf(file.st_uid), file.st_uid, false, std::nullopt));
  }
  return folders;
}

std::optional<std::string> attributeFor(const fs::path& journal, dev_t device) {
  const std::optional<Mount> mount = mountHolding(currentMounts(), journal);
  if (!mount || mount->device != device) return std::nullopt;
  const std::optional<fs::path> within = pathWithin(journal, mount->point);
  if (!within) return std::nullopt;
  return (mount->root / *within).lexically_normal().native();
}

std::vector<fs::path> journalsNamedBy(std::string_view attribute, const struct stat& file, std::uint64_t birth) {
  std::vector<fs::path> journals;
  if (const std::optional<fs::path> named = journalNamedBy(attribute, journalName(file.st_ino, birth))) {
    for (const Mount& mount : currentMounts()) {
      if (mount.device != file.st_dev) continue;
      const std::optional<fs::path> within = pathWithin(*named, mount.root);
      if (!within) continue;
      const fs::path journal = (mount.point / *within).lexically_normal();
      if (std::find(journals.begin(), journals.end(), journal) == journals.end()) journals.push_back(journal);
    }
  } else if (std::optional<fs::path> older = journalNamedBy(attribute, olderJournalName(file.st_dev, file.st_ino))) {
    journals.push_back(std::move(*older));
  }
  return journals;
}

}  // namespace tessaro::files
