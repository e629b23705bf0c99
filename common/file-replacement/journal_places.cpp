#include "common/file-replacement/journal_places.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace tessaro::files {
namespace {

namespace fs = std::filesystem;

fs::path userCacheFolder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache != nullptr && fs::path(cache).is_absolute()) return cache;
  const char* home = std::getenv("HOME");
  if (home != nullptr && fs::path(home).is_absolute()) return fs::path(home) / ".cache";
  return {};
}

bool onDevice(const fs::path& folder, dev_t device) {
  struct stat status {};
  return !folder.empty() && ::stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_dev == device;
}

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

std::vector<fs::path> journalFolders(const fs::path& besideFolder, dev_t device) {
  std::vector<fs::path> folders;
  const auto add = [&folders](const fs::path& folder) {
    if (std::find(folders.begin(), folders.end(), folder.lexically_normal()) == folders.end()) {
      folders.push_back(folder.lexically_normal());
    }
  };
  if (!besideFolder.empty()) add(besideFolder);
  if (const fs::path cache = userCacheFolder(); onDevice(cache, device)) add(cache);
  std::error_code failure;
  if (const fs::path temporary = fs::temp_directory_path(failure); !failure) add(temporary);
  return folders;
}

}  // namespace tessaro::files
