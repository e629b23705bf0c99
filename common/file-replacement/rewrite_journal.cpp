#include "common/file-replacement/rewrite_journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "common/file-replacement/file_bytes.h"
#include "common/file-replacement/file_names.h"
#include "common/file-replacement/journal_places.h"
#include "platform/os/descriptors/file_flush.h"
#include "platform/os/descriptors/file_lock.h"
#include "platform/os/descriptors/positional_write.h"

namespace tessaro::files {
namespace {

namespace fs = std::filesystem;
namespace os = platform::os;

// Takes the journal's lock where its file system keeps locks; false while a living writer holds it.
bool lockUnlessHeld(int journal) {
  try {
    return os::tryLockExclusively(journal);
  } catch (const std::system_error&) {
    return true;  // no locks where it lies: only the file's lock, where there is one, tells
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

// Whether the file (of `size` bytes) holds what its rewrite leaves at some moment: its size between
// the old and the new, each piece of the extents within the old size its old bytes (by their
// checksum) or its new ones, and past the old size the new bytes, zeros (the room had for them) or
// nothing yet.
bool leftByItsRewrite(int file, int journal, const RewriteRecord& record, std::uint64_t size) {
  if (size < std::min(record.oldSize, record.newSize) || size > std::max(record.oldSize, record.newSize)) return false;
  std::vector<std::byte> current(kBlockBytes);
  std::size_t piece = 0;
  std::uint64_t from = 0;
  bool left = true;
  for (const RewriteRecord::Extent& extent : record.extents) {
    forEachBlock(journal, from, extent.length, extent.offset, [&](std::uint64_t at, std::span<const std::byte> fresh) {
      if (!left) return;
      const std::uint64_t present = size > at ? std::min<std::uint64_t>(size - at, fresh.size()) : 0;
      readExactly(file, at, std::span(current.data(), static_cast<std::size_t>(present)));
      forEachPiece(at, at + fresh.size(), record.oldSize, [&](std::uint64_t start, std::uint64_t end, bool old) {
        if (!left || (!old && start >= size)) return;
        // Old bytes are there in every state the rewrite leaves.
        if (old && end > size) {
          left = false;
          return;
        }
        const std::size_t offset = static_cast<std::size_t>(start - at);
        const std::size_t length = static_cast<std::size_t>(std::min(end, size) - start);
        const std::span<const std::byte> now(current.data() + offset, length);
        const std::span<const std::byte> renewed = fresh.subspan(offset, length);
        const bool asNew = std::equal(now.begin(), now.end(), renewed.begin());
        if (old) {
          left = crc32Of(now) == record.pieceCrcs[piece++] || asNew;
        } else {
          left = asNew || std::all_of(now.begin(), now.end(), [](std::byte b) { return b == std::byte{0}; });
        }
      });
    });
    from += extent.length;
  }
  return left;
}

// Writes a sealed journal's new bytes into the file, cuts it to the record's new size and flushes it
// to the device. Each write ends where the file's pages meet or at an extent's end, so that a kill
// leaves every piece old or new.
void writeInto(int file, int journal, const RewriteRecord& record) {
  std::uint64_t from = 0;
  for (const RewriteRecord::Extent& extent : record.extents) {
    forEachBlock(journal, from, extent.length, extent.offset,
                 [file](std::uint64_t at, std::span<const std::byte> block) { os::writeAt(file, at, block); });
    from += extent.length;
  }
  os::resizeFile(file, record.newSize);
  flushFile(file);
}

void removeJournalAt(const fs::path& path, int journal) {
  removeName(path, journal);
  os::flushFolderToDevice(path.parent_path().c_str());
}

// Whether the folder holds a name of the file: a folder of its journals, beside one of its names.
bool holdsANameOf(const fs::path& folder, const struct stat& file) {
  DIR* entries = ::opendir(folder.c_str());
  if (entries == nullptr) return false;
  bool holds = false;
  for (const dirent* entry = ::readdir(entries); entry != nullptr && !holds; entry = ::readdir(entries)) {
    struct stat status {};
    holds = entry->d_ino == file.st_ino && ::fstatat(::dirfd(entries), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            status.st_dev == file.st_dev && status.st_ino == file.st_ino;
  }
  ::closedir(entries);
  return holds;
}

// The journal that the file names in its attribute, where it names one.
std::optional<fs::path> journalTheFileNames(int file, const std::string& name) {
  std::string value(PATH_MAX, '\0');
  const ssize_t length = ::fgetxattr(file, kJournalAttribute, value.data(), value.size());
  if (length <= 0) return std::nullopt;
  value.resize(static_cast<std::size_t>(length));
  return journalNamedBy(value, name);
}

// With the file held: the journal at `path`, where it is one of this file's that a dead writer left,
// is finished, or removed when it is unsound or stale and `ownPlace` (a folder of this file's
// journals, not only where the attribute says). True when a journal of this file stays there.
bool finishJournal(int file, const struct stat& held, std::uint64_t birth, const fs::path& path, bool ownPlace) {
  const os::UniqueFd journal(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!journal) return false;
  struct stat status {};
  if (::fstat(journal.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1 ||
      (status.st_uid != ::geteuid() && status.st_uid != held.st_uid)) {
    return false;  // not a journal of this system's own
  }
  if (!lockUnlessHeld(journal.get())) return true;  // its writer lives
  const std::optional<RewriteRecord> record = sealedRecord(journal.get(), static_cast<std::uint64_t>(status.st_size));
  // Never sealed: its writer died before the file's first byte changed.
  if (!record) {
    if (ownPlace) removeJournalAt(path, journal.get());
    return !ownPlace;
  }
  if (record->device != held.st_dev || record->inode != held.st_ino) return false;  // another file's
  // A file that took the inode of one that is gone, or one that another program changed since.
  if ((record->birth != 0 && birth != 0 && record->birth != birth) ||
      !leftByItsRewrite(file, journal.get(), *record, static_cast<std::uint64_t>(held.st_size))) {
    if (ownPlace) removeJournalAt(path, journal.get());
    return !ownPlace;
  }
  writeInto(file, journal.get(), *record);
  removeJournalAt(path, journal.get());
  return false;
}

}  // namespace

RewriteJournal::RewriteJournal(int file) : file_(file) {
  struct stat status {};
  if (::fstat(file, &status) != 0) throw std::system_error(systemError(errno), "fstat failed");
  record_.device = status.st_dev;
  record_.inode = status.st_ino;
  record_.birth = birthOf(file);
  record_.oldSize = static_cast<std::uint64_t>(status.st_size);
  const fs::path beside = openedPath(file).parent_path().lexically_normal();
  // One journal to a file: one left is finished first, and a journal that cannot be finished keeps
  // the file as its next open, by one who may, finds it.
  if (!finishLeft(file, beside)) throw std::system_error(systemError(EEXIST), "a journal of the file's last rewrite is left");
  const std::string name = journalName(status.st_dev, status.st_ino);
  int error = ENOENT;
  for (const fs::path& folder : journalFolders(beside, status, true)) {
    // A folder whose entries cannot be flushed would not keep the journal's name through a power cut.
    os::UniqueFd entries(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!entries) {
      error = errno;
      continue;
    }
    // Private, created new and never through a link: whatever stands at the name is left alone.
    os::UniqueFd journal(::openat(entries.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!journal) {
      error = errno;
      continue;
    }
    const fs::path path = folder / name;
    // Held from its creation, so that nobody takes it for a dead writer's, and named by the file
    // before it holds a byte, so that an open by any of the file's names finds it: beside the file
    // only where the file can name it, else only in the folders that every open looks in.
    if (!lockUnlessHeld(journal.get()) || !namesFile(path, journal.get(), NameLookup::itself) ||
        (::fsetxattr(file, kJournalAttribute, path.c_str(), path.native().size(), 0) != 0 && folder == beside)) {
      error = errno != 0 ? errno : EEXIST;
      removeName(path, journal.get());
      continue;
    }
    path_ = path;
    folder_ = std::move(entries);
    journal_ = std::move(journal);
    return;
  }
  throw std::system_error(systemError(error), "no folder takes the rewrite's journal");
}

RewriteJournal::~RewriteJournal() {
  if (!applied_) {
    removeJournal();
    ::fremovexattr(file_, kJournalAttribute);
  }
}

void RewriteJournal::removeJournal() noexcept {
  if (journal_) removeName(path_, journal_.get());
  journal_.reset();
}

void RewriteJournal::extendTo(std::uint64_t offset, std::uint64_t length) {
  std::vector<RewriteRecord::Extent>& extents = record_.extents;
  const std::uint64_t end = extents.empty() ? 0 : extents.back().offset + extents.back().length;
  if (!extents.empty() && offset < end) throw std::invalid_argument("the rewrite's bytes overlap or are out of order");
  if (length == 0) return;
  if (!extents.empty() && offset == end) {
    extents.back().length += length;
  } else {
    extents.push_back({offset, length});
  }
}

void RewriteJournal::append(std::span<const std::byte> bytes) {
  os::writeAt(journal_.get(), dataLength_, bytes);
  record_.dataCrc = crc32Of(bytes, record_.dataCrc);
  dataLength_ += bytes.size();
}

void RewriteJournal::add(std::uint64_t offset, std::span<const std::byte> bytes) {
  extendTo(offset, bytes.size());
  append(bytes);
}

void RewriteJournal::addFrom(std::uint64_t offset, int source, std::uint64_t sourceOffset, std::uint64_t length) {
  extendTo(offset, length);
  forEachBlock(source, sourceOffset, length, offset, [this](std::uint64_t, std::span<const std::byte> block) { append(block); });
}

void RewriteJournal::apply(std::uint64_t newSize) {
  record_.newSize = newSize;
  if (!record_.extents.empty() && record_.extents.back().offset + record_.extents.back().length > newSize) {
    throw std::invalid_argument("the rewrite's bytes pass its new size");
  }
  if (record_.pieceCount() > RewriteRecord::kMaxPieces) {
    throw std::system_error(systemError(EFBIG), "the rewrite moves more bytes than a journal holds");
  }
  // The old bytes of every piece that the rewrite writes, by which its next open knows the file as
  // the rewrite leaves it.
  record_.pieceCrcs.clear();
  for (const RewriteRecord::Extent& extent : record_.extents) {
    if (extent.offset >= record_.oldSize) break;
    const std::uint64_t within = std::min(extent.length, record_.oldSize - extent.offset);
    forEachBlock(file_, extent.offset, within, extent.offset, [this](std::uint64_t at, std::span<const std::byte> block) {
      forEachPiece(at, at + block.size(), record_.oldSize, [&](std::uint64_t start, std::uint64_t end, bool) {
        record_.pieceCrcs.push_back(crc32Of(block.subspan(static_cast<std::size_t>(start - at), static_cast<std::size_t>(end - start))));
      });
    });
  }
  // Sealed on the device, with its name, before the file's first byte changes.
  os::writeAt(journal_.get(), dataLength_, record_.encode());
  flushFile(journal_.get());
  if (!os::flushFolderToDevice(folder_.get())) throw std::system_error(systemError(errno), "fsync failed");
  // Room for a longer content is had before any byte changes, so that a full disk leaves the file
  // as it was.
  reserveRoom(file_, record_.oldSize, newSize);
  // From here the sealed journal holds the rewrite: a failure leaves it to the file's next open.
  applied_ = true;
  writeInto(file_, journal_.get(), record_);
  removeJournal();
  ::fremovexattr(file_, kJournalAttribute);
  // A journal that came back after a power cut would be taken for this rewrite's.
  os::flushFolderToDevice(folder_.get());
}

bool RewriteJournal::finishLeft(int file, const fs::path& besideFolder) {
  struct stat held {};
  if (::fstat(file, &held) != 0) throw std::system_error(systemError(errno), "fstat failed");
  const std::uint64_t birth = birthOf(file);
  const std::string name = journalName(held.st_dev, held.st_ino);
  const std::vector<fs::path> folders = journalFolders(besideFolder, held, false);
  bool left = false;
  for (const fs::path& folder : folders) {
    // Each finish changes the file: its status is taken again.
    if (::fstat(file, &held) != 0) throw std::system_error(systemError(errno), "fstat failed");
    left = finishJournal(file, held, birth, folder / name, true) || left;
  }
  const std::optional<fs::path> named = journalTheFileNames(file, name);
  if (named && std::find(folders.begin(), folders.end(), named->parent_path()) == folders.end()) {
    if (::fstat(file, &held) != 0) throw std::system_error(systemError(errno), "fstat failed");
    left = finishJournal(file, held, birth, *named, holdsANameOf(named->parent_path(), held)) || left;
  }
  // The attribute outlives no journal: one whose journal is gone (finished, or the writer killed
  // between removing the two) goes.
  struct stat status {};
  if (named && ::lstat(named->c_str(), &status) != 0) ::fremovexattr(file, kJournalAttribute);
  return !left;
}

}  // namespace tessaro::files
