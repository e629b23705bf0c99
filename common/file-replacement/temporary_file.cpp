#include "common/file-replacement/temporary_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "common/file-replacement/file_names.h"
#include "common/long-paths/local_file.h"
#include "platform/os/descriptors/file_lock.h"

namespace tessaro::files {
namespace {

namespace fs = std::filesystem;
using Reason = TemporaryFileError::Reason;
using platform::os::UniqueFd;

constexpr std::string_view kTemporaryEnding = ".partial";
// Names left by writers that died (a process id used again after a restart) are skipped; this many
// in a row means something else is wrong.
constexpr int kNameAttempts = 100;
// Rounds of creating, or clearing a given name, before the name counts as another writer's: a
// writer that finishes moves its file away between our looks, and each stale file or link takes
// one round.
constexpr int kClaimRounds = 8;

fs::path uniqueName(const fs::path& target, const fs::path& folder, std::uint64_t number) {
  const std::string suffix =
      "." + std::to_string(::getpid()) + "-" + std::to_string(number) + std::string(kTemporaryEnding);
  std::string name = target.filename().native();
  if (name.size() + suffix.size() > kMaxFileNameBytes) {
    std::size_t cut = kMaxFileNameBytes - suffix.size();
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return (folder.empty() ? target.parent_path() : folder) / (name + suffix);
}

bool allDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The target name a temporary name was made from (cut as uniqueName cuts it); none for a name that
// is no temporary name.
std::optional<std::string_view> temporaryStem(std::string_view fileName) {
  if (fileName.size() <= kTemporaryEnding.size() || !fileName.ends_with(kTemporaryEnding)) return std::nullopt;
  const std::string_view stem = fileName.substr(0, fileName.size() - kTemporaryEnding.size());
  const std::size_t dot = stem.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view ids = stem.substr(dot + 1);
  const std::size_t dash = ids.find('-');
  if (dash == std::string_view::npos || !allDigits(ids.substr(0, dash)) || !allDigits(ids.substr(dash + 1))) {
    return std::nullopt;
  }
  return stem.substr(0, dot);
}

bool isTemporaryNameOf(std::string_view fileName, std::string_view targetName) {
  const std::optional<std::string_view> stem = temporaryStem(fileName);
  if (!stem) return false;
  if (*stem == targetName) return true;
  // A long target name is cut so that its temporary names stay within the limit.
  const std::size_t suffix = fileName.size() - stem->size();
  return stem->size() < targetName.size() && targetName.starts_with(*stem) &&
         targetName.size() + suffix > kMaxFileNameBytes;
}

// Opened to read only, to learn whether a writer holds it; O_NOFOLLOW in case a link took its place.
UniqueFd openToExamine(const fs::path& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

void removeIfAbandoned(const fs::path& path) {
  const UniqueFd file = openToExamine(path);
  if (!file) return;
  struct stat status {};
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1) return;
  try {
    if (!platform::os::tryLockExclusively(file.get())) return;  // its writer lives
  } catch (const std::system_error&) {
    return;  // no locks here: a living writer's file cannot be told from a dead one's
  }
  // Removed under its lock, and only while the name is still this file's.
  removeName(path, file.get());
}

int createdOrError(const fs::path& path, fs::perms permissions, UniqueFd& created) {
  try {
    created.reset(paths::createDescriptor(path.native(), permissions));
  } catch (const std::system_error& malformed) {
    throw TemporaryFileError(Reason::cannotCreate, malformed.code().value(), path);
  }
  return created ? 0 : errno;
}

}  // namespace

TemporaryFile TemporaryFile::besideTarget(const fs::path& target, fs::perms permissions, const fs::path& folder) {
  static std::atomic<std::uint64_t> counter{0};
  return underNewName([&] { return uniqueName(target, folder, counter.fetch_add(1, std::memory_order_relaxed)); }, permissions);
}

TemporaryFile TemporaryFile::underNewName(const std::function<fs::path()>& nextName, fs::perms permissions) {
  int error = 0;
  fs::path name;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    name = nextName();
    UniqueFd created;
    error = createdOrError(name, permissions, created);
    if (error == EEXIST) continue;
    if (error != 0) break;
    bool locked = true;
    try {
      locked = platform::os::tryLockExclusively(created.get());
    } catch (const std::system_error&) {
      // A file system without locks: no cleaner removes anything there, so the file stays this one's.
    }
    // Until locked, a cleaner could take the new file for a dead writer's and remove its name; the
    // name is then left to it.
    if (locked && namesFile(name, created.get(), NameLookup::itself)) return TemporaryFile(name, std::move(created));
    error = EEXIST;
  }
  throw TemporaryFileError(Reason::cannotCreate, error != 0 ? error : EIO, name);
}

TemporaryFile TemporaryFile::atName(fs::path name, fs::perms permissions) {
  for (int round = 0; round < kClaimRounds; ++round) {
    UniqueFd created;
    const int error = createdOrError(name, permissions, created);
    if (error == EEXIST) {
      clearName(name);
      continue;
    }
    if (error != 0) throw TemporaryFileError(Reason::cannotCreate, error);
    bool locked = false;
    try {
      locked = platform::os::tryLockExclusively(created.get());
    } catch (const std::system_error& failure) {
      throw TemporaryFileError(Reason::cannotLock, failure.code().value());
    }
    // Held already: another writer took the new file for a stale one between our creation and our
    // lock; it removes the name and writes its own file under it.
    if (!locked) throw TemporaryFileError(Reason::busy, 0);
    // Until locked, another writer could take the new file for a stale one and remove its name.
    if (namesFile(name, created.get(), NameLookup::itself)) return TemporaryFile(std::move(name), std::move(created));
  }
  throw TemporaryFileError(Reason::busy, 0);
}

void TemporaryFile::clearName(const fs::path& name) {
  try {
    paths::validatePath(name.native());
  } catch (const std::system_error& malformed) {
    throw TemporaryFileError(Reason::cannotCreate, malformed.code().value());
  }
  struct stat named {};
  if (::lstat(name.c_str(), &named) != 0) {
    if (errno == ENOENT) return;
    throw TemporaryFileError(Reason::cannotCreate, errno);
  }
  if (S_ISLNK(named.st_mode)) {
    // Unlinking the name removes the link itself, never what it leads to.
    if (::unlink(name.c_str()) != 0 && errno != ENOENT) throw TemporaryFileError(Reason::cannotClear, errno);
    return;
  }
  if (!S_ISREG(named.st_mode)) throw TemporaryFileError(Reason::notRegularFile, 0);
  const UniqueFd existing = openToExamine(name);
  if (!existing) {
    if (errno == ENOENT || errno == ELOOP) return;
    throw TemporaryFileError(Reason::cannotClear, errno);
  }
  bool unheld = false;
  try {
    unheld = platform::os::tryLockExclusively(existing.get());
  } catch (const std::system_error& failure) {
    throw TemporaryFileError(Reason::cannotLock, failure.code().value());
  }
  if (!unheld) throw TemporaryFileError(Reason::busy, 0);
  // Nobody holds it: a dead writer's file, or another name of some file. Only the name goes.
  if (!removeName(name, existing.get())) throw TemporaryFileError(Reason::cannotClear, errno);
}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    file_ = std::move(other.file_);
  }
  return *this;
}

bool TemporaryFile::stillNamed() const noexcept { return file_ && namesFile(path_, file_.get(), NameLookup::itself); }

void TemporaryFile::remove() noexcept {
  if (file_) removeName(path_, file_.get());
  file_.reset();
}

bool TemporaryFile::close() noexcept {
  if (!file_) return true;
  return ::close(file_.release()) == 0;
}

bool isTemporaryFileName(std::string_view fileName) noexcept { return temporaryStem(fileName).has_value(); }

void removeAbandonedTemporaries(const fs::path& target) noexcept {
  try {
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    const std::string name = target.filename().native();
    std::error_code failure;
    for (fs::directory_iterator entry(folder, failure), end; !failure && entry != end; entry.increment(failure)) {
      if (isTemporaryNameOf(entry->path().filename().native(), name)) removeIfAbandoned(entry->path());
    }
  } catch (...) {
    // Only a cleaning: whatever stays is removed by a later write.
  }
}

}  // namespace tessaro::files
