#include "common/file-replacement/interrupted_rewrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "common/file-replacement/file_bytes.h"
#include "common/file-replacement/file_names.h"
#include "common/file-replacement/journal_places.h"
#include "common/file-replacement/rewrite_journal.h"
#include "common/file-replacement/rewrite_record.h"
#include "common/long-paths/local_file.h"
#include "platform/os/descriptors/file_flush.h"
#include "platform/os/descriptors/file_lock.h"
#include "platform/os/descriptors/unique_fd.h"

namespace tessaro::files {
namespace {

namespace fs = std::filesystem;
namespace os = platform::os;
using Clock = std::chrono::steady_clock;

// Long enough for a reader's moment under the lock; a writer killed part way holds none, and one
// that lives and holds it longer leaves nothing to finish yet.
constexpr std::chrono::seconds kPatience{1};
constexpr std::chrono::milliseconds kPause{5};

// The exclusive lock within the patience; false where another keeps it longer or the file system
// keeps no locks.
bool lockWithinPatience(int file) {
  const Clock::time_point deadline = Clock::now() + kPatience;
  try {
    while (!os::tryLockExclusively(file)) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(kPause);
    }
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// The journal's record when it is sound and its data matches its checksum.
std::optional<RewriteRecord> sealedRecord(int journal, std::uint64_t size) {
  if (size < RewriteRecord::kTailBytes) return std::nullopt;
  try {
    std::vector<std::byte> tail(RewriteRecord::kTailBytes);
    readExactly(journal, size - tail.size(), tail);
    const std::optional<std::size_t> length = RewriteRecord::recordBytes(tail, size);
    if (!length) return std::nullopt;
    std::vector<std::byte> bytes(*length);
    readExactly(journal, size - bytes.size(), bytes);
    std::optional<RewriteRecord> record = RewriteRecord::parse(bytes, size);
    if (!record) return std::nullopt;
    std::uint32_t crc = 0;
    forEachBlock(journal, 0, record->dataLength(), 0,
                 [&crc](std::uint64_t, std::span<const std::byte> block) { crc = crc32Of(block, crc); });
    if (crc != record->dataCrc) return std::nullopt;
    return record;
  } catch (const std::system_error&) {
    return std::nullopt;  // shorter than its size: cut meanwhile
  }
}

void removeJournal(const fs::path& path, int journal) {
  removeName(path, journal);
  os::flushFolderToDevice(path.parent_path().c_str());
}

// The journal that the file names in its attribute, where it names one.
std::optional<fs::path> journalTheFileNames(const fs::path& path, const std::string& name) {
  std::string value(PATH_MAX, '\0');
  const ssize_t length = ::getxattr(path.c_str(), kJournalAttribute, value.data(), value.size());
  if (length <= 0) return std::nullopt;
  value.resize(static_cast<std::size_t>(length));
  return journalNamedBy(value, name);
}

// With the file held under its exclusive lock: the journal at `path`, where there is one of this
// file, is finished, or removed when it is unsound and `ownPlace` (where this file's journals lie,
// not only where the file's attribute says).
void finishJournal(int file, const struct stat& held, std::uint64_t birth, const fs::path& path, bool ownPlace) {
  const os::UniqueFd journal(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!journal) return;
  struct stat status {};
  if (::fstat(journal.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1 ||
      (status.st_uid != ::geteuid() && status.st_uid != held.st_uid)) {
    return;  // not a journal of this system's own
  }
  const std::uint64_t size = static_cast<std::uint64_t>(status.st_size);
  const std::optional<RewriteRecord> record = sealedRecord(journal.get(), size);
  // Never sealed: its writer died before the file's first byte changed.
  if (!record) {
    if (ownPlace) removeJournal(path, journal.get());
    return;
  }
  if (record->device != held.st_dev || record->inode != held.st_ino) return;  // another file's
  // A file that took the inode of one that is gone, or one that another program changed since.
  const std::uint64_t now = static_cast<std::uint64_t>(held.st_size);
  if ((record->birth != 0 && birth != 0 && record->birth != birth) ||
      now < std::min(record->oldSize, record->newSize) || now > std::max(record->oldSize, record->newSize)) {
    if (ownPlace) removeJournal(path, journal.get());
    return;
  }
  RewriteJournal::writeInto(file, journal.get(), *record);
  removeJournal(path, journal.get());
}

}  // namespace

void finishInterruptedRewrite(const std::string& utf8Path) noexcept {
  try {
    const fs::path path = paths::localPath(utf8Path);
    struct stat opened {};
    if (::stat(path.c_str(), &opened) != 0 || !S_ISREG(opened.st_mode)) return;
    const fs::path resolved = replacedPath(path);
    const std::string name = journalName(opened.st_dev, opened.st_ino);
    std::vector<fs::path> journals;
    for (const fs::path& folder : journalFolders(resolved.parent_path(), opened.st_dev)) {
      struct stat status {};
      if (::lstat((folder / name).c_str(), &status) == 0) journals.push_back(folder / name);
    }
    const std::optional<fs::path> named = journalTheFileNames(resolved, name);
    if (journals.empty() && !named) return;
    const os::UniqueFd file(paths::openDescriptor(resolved.native(), paths::FileAccess::ReadWrite));
    struct stat held {};
    if (!file || ::fstat(file.get(), &held) != 0 || held.st_dev != opened.st_dev || held.st_ino != opened.st_ino) return;
    if (!lockWithinPatience(file.get())) return;
    const std::uint64_t birth = birthOf(file.get());
    for (const fs::path& journal : journals) {
      if (::fstat(file.get(), &held) != 0) return;
      finishJournal(file.get(), held, birth, journal, true);
    }
    if (named && std::find(journals.begin(), journals.end(), *named) == journals.end()) {
      if (::fstat(file.get(), &held) != 0) return;
      finishJournal(file.get(), held, birth, *named, false);
    }
    // The attribute outlives no journal: one whose journal is gone (finished, or the writer killed
    // between removing the two) goes.
    struct stat status {};
    if (named && ::lstat(named->c_str(), &status) != 0) ::fremovexattr(file.get(), kJournalAttribute);
  } catch (...) {
    // Left for the file's next open.
  }
}

}  // namespace tessaro::files
