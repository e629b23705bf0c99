#include "common/file-replacement/journal_places.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>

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
// rights for the group or others.
bool isPrivateFolder(const fs::path& folder, uid_t fileOwner) {
  struct stat status {};
  return ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
         (status.st_uid == ::geteuid() || status.st_uid == fileOwner) && (status.st_mode & 077) == 0;
}

// The folder `name` (relative) in `root` where it is private; made first, with what is missing of it
// (the root too), where `create`.
std::optional<fs::path> privateFolder(const fs::path& root, const fs::path& name, uid_t fileOwner, bool create) {
  fs::path folder = root;
  if (create) ::mkdir(folder.c_str(), 0700);
  for (const fs::path& part : name) {
    folder /= part;
    if (create) ::mkdir(folder.c_str(), 0700);
  }
  if (!isPrivateFolder(folder, fileOwner)) return std::nullopt;
  return folder;
}

std::string temporaryFolderOf(uid_t user) { return std::string(kApplication) + "-" + std::to_string(user); }

}  // namespace

std::uint64_t birthOf(int descriptor) noexcept {
  struct statx status {};
  if (::statx(descriptor, "", AT_EMPTY_PATH, STATX_BTIME, &status) != 0 || (status.stx_mask & STATX_BTIME) == 0) return 0;
  return static_cast<std::uint64_t>(status.stx_btime.tv_sec) * 1000000000u + status.stx_btime.tv_nsec;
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

std::string journalName(dev_t device, ino_t inode) {
  char name[64];
  std::snprintf(name, sizeof name, ".%" PRIx64 "-%" PRIx64 ".rewrite", static_cast<std::uint64_t>(device),
                static_cast<std::uint64_t>(inode));
  return name;
}

std::vector<fs::path> journalFolders(const fs::path& besideFolder, const struct stat& file, bool create) {
  std::vector<fs::path> folders;
  const auto add = [&folders](const std::optional<fs::path>& folder) {
    if (folder && std::find(folders.begin(), folders.end(), folder->lexically_normal()) == folders.end()) {
      folders.push_back(folder->lexically_normal());
    }
  };
  if (!besideFolder.empty()) add(besideFolder);
  if (const fs::path cache = userCacheFolder(); !cache.empty()) {
    const std::optional<fs::path> own = privateFolder(cache, fs::path(kApplication) / "rewrites", file.st_uid, create);
    struct stat status {};
    if (own && ::stat(own->c_str(), &status) == 0 && status.st_dev == file.st_dev) add(own);
  }
  std::error_code failure;
  if (const fs::path temporary = fs::temp_directory_path(failure); !failure) {
    add(privateFolder(temporary, temporaryFolderOf(::geteuid()), file.st_uid, create));
    if (file.st_uid != ::geteuid()) add(privateFolder(temporary, temporaryFolderOf(file.st_uid), file.st_uid, false));
  }
  return folders;
}

}  // namespace tessaro::files
