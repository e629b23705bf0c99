#include "common/file-replacement/journal_places.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "common/file-replacement/content_hash.h"
#include "common/file-replacement/file_names.h"

namespace tessaro::files {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSuffix = ".rewrite-journal";
// A file name's most bytes (NAME_MAX), and what of a longer file's name its journal's name keeps.
constexpr std::size_t kMostNameBytes = 255;
constexpr std::size_t kKeptNameBytes = 200;
// The hexadecimal digits of a journal's name in a folder for journals.
constexpr std::size_t kFolderNameDigits = 32;
const fs::path kJournalsInCache = fs::path("tessaro") / "rewrite-journals";
const fs::path kVarTmp = "/var/tmp";

std::span<const std::byte> bytesOf(std::string_view text) { return std::as_bytes(std::span(text.data(), text.size())); }

// A folder only this user may enter, not in memory.
bool isOwnFolder(const fs::path& folder) {
  struct stat status {};
  struct statfs system {};
  return ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
         (status.st_mode & 077) == 0 && ::statfs(folder.c_str(), &system) == 0 &&
         system.f_type != TMPFS_MAGIC && system.f_type != RAMFS_MAGIC;
}

// `name` (relative) in `root`, made with what is missing of it where `create`, when it is this
// user's own.
std::optional<fs::path> ownFolder(const fs::path& root, const fs::path& name, bool create) {
  fs::path folder = root;
  for (const fs::path& part : name) {
    folder /= part;
    if (create) ::mkdir(folder.c_str(), 0700);
  }
  if (!isOwnFolder(folder)) return std::nullopt;
  return folder;
}

// A journal's name: beside its file, "." + the file's name + the suffix; in a folder for journals,
// 32 hexadecimal digits + the suffix.
bool isJournalName(std::string_view name, bool inJournalFolder) {
  if (!name.ends_with(kSuffix)) return false;
  const std::string_view stem = name.substr(0, name.size() - kSuffix.size());
  if (!inJournalFolder) return stem.size() > 1 && stem.front() == '.';
  return stem.size() == kFolderNameDigits &&
         std::all_of(stem.begin(), stem.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Whether the folder has the form of one of the folders for journals of some user's: in a cache
// folder, or in /var/tmp.
bool hasJournalFolderForm(const fs::path& folder) {
  if (folder.filename() == kJournalsInCache.filename() && folder.parent_path().filename() == *kJournalsInCache.begin()) return true;
  const std::string name = folder.filename().native();
  constexpr std::string_view kPrefix = "tessaro-";
  return folder.parent_path() == kVarTmp && name.size() > kPrefix.size() && name.starts_with(kPrefix) &&
         std::all_of(name.begin() + kPrefix.size(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The folder by its real path where that has the form of a folder for journals still (no link in
// its own last names): a journal in it is named so, and found so, however the environment spells
// the folder (through a link, or not), and its path from the top of the file system passes no link,
// which a lookup that stays on one mount would not follow out of it.
fs::path realFolder(const fs::path& folder) {
  std::error_code failure;
  fs::path real = fs::canonical(folder, failure);
  return !failure && hasJournalFolderForm(real) ? real : folder;
}

// The cache folders the environment names, first the one a journal goes to: $XDG_CACHE_HOME's and
// the home folder's. Normal in form, since the attribute that names a journal there must be.
std::vector<fs::path> cacheRoots() {
  std::vector<fs::path> roots;
  for (const auto& [variable, cache] : {std::pair{"XDG_CACHE_HOME", ""}, std::pair{"HOME", ".cache"}}) {
    const char* root = std::getenv(variable);
    if (root != nullptr && fs::path(root).is_absolute()) {
      roots.push_back((fs::path(root) / cache).lexically_normal());
      if (!roots.back().has_filename()) roots.back() = roots.back().parent_path();
    }
  }
  return roots;
}

// This user's folders for journals as the environment names them, whether they exist or not, and
// by their real paths: in the cache folder it names, in the home folder's, and in /var/tmp.
std::vector<fs::path> journalFolders() {
  std::vector<fs::path> folders;
  for (const fs::path& root : cacheRoots()) folders.push_back(root / kJournalsInCache);
  folders.push_back(kVarTmp / ("tessaro-" + std::to_string(::geteuid())));
  for (std::size_t spelled = folders.size(), at = 0; at < spelled; ++at) {
    fs::path real = realFolder(folders[at]);
    if (std::find(folders.begin(), folders.end(), real) == folders.end()) folders.push_back(std::move(real));
  }
  return folders;
}

}  // namespace

std::optional<RewriteToken> parseToken(std::string_view value) noexcept {
  RewriteToken token{};
  if (value.size() != 2 * token.size()) return std::nullopt;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return std::nullopt;
    token[i / 2] = static_cast<std::uint8_t>(token[i / 2] | (digit << (i % 2 == 0 ? 4 : 0)));
  }
  return token;
}

fs::path journalBeside(const fs::path& file) {
  std::string name = file.filename().native();
  if (1 + name.size() + kSuffix.size() > kMostNameBytes) {
    const std::string hash = ContentHash::hexOf(bytesOf(name), 16);
    std::size_t kept = kKeptNameBytes;
    // Cut where a UTF-8 character begins, so that file systems that keep names as UTF-16 take it.
    while (kept > 0 && (static_cast<unsigned char>(name[kept]) & 0xC0) == 0x80) --kept;
    name = name.substr(0, kept) + "~" + hash;
  }
  return file.parent_path() / ("." + name + std::string(kSuffix));
}

std::optional<fs::path> fallbackFolder(bool create) {
  const std::vector<fs::path> roots = cacheRoots();
  if (!roots.empty()) {
    const fs::path& root = roots.front();
    if (create) ::mkdir(root.c_str(), 0700);
    if (std::optional<fs::path> folder = ownFolder(root, kJournalsInCache, create)) return realFolder(*folder);
  }
  if (std::optional<fs::path> folder = ownFolder(kVarTmp, "tessaro-" + std::to_string(::geteuid()), create)) return realFolder(*folder);
  return std::nullopt;
}

fs::path journalIn(const fs::path& folder, const fs::path& file) {
  return folder / (ContentHash::hexOf(bytesOf(file.native()), kFolderNameDigits) + std::string(kSuffix));
}

std::string JournalAttribute::encode() const {
  return ContentHash::hexText(token) + "\n" + path.native() + "\n" + fromTop.native();
}

std::optional<JournalAttribute> JournalAttribute::parse(std::string_view value) {
  const std::size_t first = value.find('\n');
  const std::size_t second = first == std::string_view::npos ? first : value.find('\n', first + 1);
  if (second == std::string_view::npos || value.find('\0') != std::string_view::npos) return std::nullopt;
  const std::optional<RewriteToken> token = parseToken(value.substr(0, first));
  JournalAttribute attribute;
  attribute.path = std::string(value.substr(first + 1, second - first - 1));
  attribute.fromTop = std::string(value.substr(second + 1));
  const fs::path& path = attribute.path;
  const fs::path& fromTop = attribute.fromTop;
  // Compared as text: paths compare equal across doubled separators.
  if (!token || !path.is_absolute() || path.lexically_normal().native() != path.native() || !path.has_filename() ||
      (!fromTop.empty() && (fromTop.is_absolute() || fromTop.lexically_normal().native() != fromTop.native() ||
                            *fromTop.begin() == ".." || fromTop.filename() != path.filename()))) {
    return std::nullopt;
  }
  // A journal beside a name of the file lies on the file's own file system; one on another lies only
  // in a folder for journals.
  const std::string name = path.filename().native();
  const bool inJournalFolder = hasJournalFolderForm(path.parent_path()) && isJournalName(name, true);
  if (!inJournalFolder && (fromTop.empty() || !isJournalName(name, false))) return std::nullopt;
  attribute.token = *token;
  return attribute;
}

fs::path topOf(const fs::path& folder) {
  fs::path top = folder;
  struct stat status {};
  if (::stat(top.c_str(), &status) != 0) return top;
  while (top.has_relative_path()) {
    struct stat above {};
    if (::stat(top.parent_path().c_str(), &above) != 0 || above.st_dev != status.st_dev) break;
    top = top.parent_path();
  }
  return top;
}

std::vector<JournalPlace> journalsNamedBy(const JournalAttribute& attribute, const fs::path& file) {
  std::vector<JournalPlace> places;
  for (const fs::path& folder : journalFolders()) {
    if (attribute.path.parent_path() == folder) places.push_back({folder, attribute.path.filename()});
  }
  if (attribute.fromTop.empty() || file.empty()) return places;
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) return places;
  for (fs::path folder = file.parent_path();; folder = folder.parent_path()) {
    struct stat here {};
    if (::stat(folder.c_str(), &here) != 0 || here.st_dev != status.st_dev) break;
    places.push_back({folder, attribute.fromTop});
    if (!folder.has_relative_path()) break;
  }
  return places;
}

std::optional<std::string> journalAttributeOf(int file) {
  std::string value(2 * PATH_MAX + 64, '\0');
  const ssize_t length = ::fgetxattr(file, kJournalAttribute, value.data(), value.size());
  if (length <= 0) return std::nullopt;
  value.resize(static_cast<std::size_t>(length));
  return value;
}

std::vector<SoughtPlace> journalPlacesOf(const fs::path& name, const std::optional<JournalAttribute>& attribute) {
  std::vector<SoughtPlace> places;
  const auto add = [&places](const JournalPlace& place, bool byName) {
    const fs::path path = place.path();
    const auto known = std::find_if(places.begin(), places.end(), [&](const SoughtPlace& other) { return other.place.path() == path; });
    SoughtPlace& found = known != places.end() ? *known : places.emplace_back(SoughtPlace{place});
    (byName ? found.byName : found.byAttribute) = true;
  };
  if (!name.empty()) {
    const fs::path beside = journalBeside(name);
    add({beside.parent_path(), beside.filename()}, true);
    if (const std::optional<fs::path> folder = fallbackFolder(false)) add({*folder, journalIn({}, name)}, true);
  }
  if (attribute) {
    for (const JournalPlace& place : journalsNamedBy(*attribute, name)) add(place, false);
  }
  return places;
}

bool statusAt(const JournalPlace& place, struct stat& status) noexcept {
  const platform::os::UniqueFd top(::open(place.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!top) return false;
  const platform::os::UniqueFd entry = entryOnSameMount(top.get(), place.below, O_NOFOLLOW);
  return entry && ::fstat(entry.get(), &status) == 0;
}

}  // namespace tessaro::files
