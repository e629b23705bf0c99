#include "common/file-replacement/rewrite_journal.h"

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
#include <utility>
#include <vector>

#include "common/file-replacement/file_bytes.h"
#include "common/file-replacement/file_names.h"
#include "common/file-replacement/journal_places.h"
#include "common/file-replacement/no_journal_place.h"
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

// Which of the file's journals a path is meant to be: one of this build's, named by the file's inode
// and birth time, or one an older build left, named by the device and inode the file had then.
enum class JournalKind { current, older };

// The file as its journals name it.
struct HeldFile {
  struct stat status {};
  std::uint64_t birth = 0;
  std::uint64_t fileSystem = 0;
};

// Whether a sealed record names this very file: for this build's journal its file system (where both
// are known), inode and birth time, for an older build's the device and inode it had then.
bool namesTheFile(const RewriteRecord& record, const HeldFile& held, JournalKind kind) {
  if (record.inode != held.status.st_ino) return false;
  if (kind == JournalKind::older) return record.volumeKind == RewriteRecord::Volume::device && record.volume == held.status.st_dev;
  return record.volumeKind == RewriteRecord::Volume::fileSystem && record.birth == held.birth &&
         (record.volume == 0 || held.fileSystem == 0 || record.volume == held.fileSystem);
}

// With the file held: the journal at `path`, where it is one of this file's that a dead writer left,
// is finished. One that its writer never sealed (it died before the file's first byte changed), or
// whose file has had another content since, is set aside wherever it lies, so that it never keeps a
// later rewrite out. Anything else at the name (a link, a FIFO, a folder, a file with other names,
// another user's, another file's journal) is left alone and counts for nothing. True only while a
// living writer holds the journal.
bool finishJournal(int file, const HeldFile& held, const fs::path& path, JournalKind kind) {
  const os::UniqueFd journal(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!journal) return false;
  struct stat status {};
  if (::fstat(journal.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1 ||
      (status.st_uid != ::geteuid() && status.st_uid != held.status.st_uid) ||
      (kind == JournalKind::current && status.st_dev != held.status.st_dev)) {
    return false;  // not a journal of this system's own for this file
  }
  if (!lockUnlessHeld(journal.get())) return true;  // its writer lives
  const std::optional<RewriteRecord> record = sealedRecord(journal.get(), static_cast<std::uint64_t>(status.st_size));
  if (!record) {
    removeJournalAt(path, journal.get());
    return false;
  }
  if (!namesTheFile(*record, held, kind)) return false;
  // A file that took the inode of one that is gone (an older build's record), or one that another
  // program changed since.
  const bool bornSince = kind == JournalKind::older && record->birth != 0 && held.birth != 0 && record->birth != held.birth;
  if (bornSince || !leftByItsRewrite(file, journal.get(), *record, static_cast<std::uint64_t>(held.status.st_size))) {
    removeJournalAt(path, journal.get());
    return false;
  }
  writeInto(file, journal.get(), *record);
  removeJournalAt(path, journal.get());
  return false;
}

HeldFile heldFile(int file) {
  HeldFile held;
  if (::fstat(file, &held.status) != 0) throw std::system_error(systemError(errno), "fstat failed");
  held.birth = birthOf(file);
  held.fileSystem = fileSystemOf(file);
  return held;
}

// The value of the file's attribute, where it has one.
std::optional<std::string> attributeOf(int file) {
  std::string value(PATH_MAX, '\0');
  const ssize_t length = ::fgetxattr(file, kJournalAttribute, value.data(), value.size());
  if (length <= 0) return std::nullopt;
  value.resize(static_cast<std::size_t>(length));
  return value;
}

}  // namespace

RewriteJournal::RewriteJournal(int file) : file_(file) {
  const HeldFile held = heldFile(file);
  const struct stat& status = held.status;
  record_.volume = held.fileSystem;
  record_.inode = status.st_ino;
  record_.birth = held.birth;
  record_.oldSize = static_cast<std::uint64_t>(status.st_size);
  const fs::path opened = openedPath(file);
  const fs::path beside = opened.parent_path().lexically_normal();
  // One journal to a file: one left is finished first, or set aside where it cannot be.
  if (!finishLeft(file, beside)) throw std::system_error(systemError(EEXIST), "a living writer holds a journal of the file");
  const std::string name = journalName(status.st_ino, held.birth);
  int error = ENOENT;
  for (const fs::path& folder : journalFolders(beside, status, true)) {
    // A folder whose entries cannot be flushed would not keep the journal's name through a power cut.
    os::UniqueFd entries(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat lying {};
    if (!entries || ::fstat(entries.get(), &lying) != 0) {
      error = errno;
      continue;
    }
    // On the file's own file system, where it outlives whatever the file outlives.
    if (lying.st_dev != status.st_dev) {
      error = EXDEV;
      continue;
    }
    // A folder of the user's own still private as opened: one put at its name since it was looked at
    // would let others remove the journal or read the new bytes.
    if (folder != beside && ((lying.st_uid != ::geteuid() && lying.st_uid != status.st_uid) || (lying.st_mode & 077) != 0)) {
      error = EACCES;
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
    // The folder by its own path, links resolved, as the mount table names its mount.
    const fs::path resolved = openedPath(entries.get());
    const std::optional<std::string> attribute =
        resolved.empty() ? std::nullopt : attributeFor(resolved / name, status.st_dev);
    errno = 0;
    const bool held = lockUnlessHeld(journal.get()) && namesFile(path, journal.get(), NameLookup::itself);
    const bool named =
        held && attribute && ::fsetxattr(file, kJournalAttribute, attribute->data(), attribute->size(), 0) == 0;
    if (!held || (!named && folder == beside)) {
      // A lock another holds and a name that no longer leads to the journal leave errno alone, and so
      // does a folder that the file cannot name.
      error = errno != 0 ? errno : (held ? ENOTSUP : EEXIST);
      removeName(path, journal.get());
      continue;
    }
    path_ = path;
    folder_ = std::move(entries);
    journal_ = std::move(journal);
    return;
  }
  throw NoJournalPlace(opened, systemError(error));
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
  HeldFile held = heldFile(file);
  // Where this build puts the file's journals, where its attribute leads, and where older builds put
  // theirs.
  std::vector<std::pair<fs::path, JournalKind>> journals;
  const auto add = [&journals](const fs::path& path, JournalKind kind) {
    if (std::find_if(journals.begin(), journals.end(), [&](const auto& known) { return known.first == path; }) == journals.end()) {
      journals.emplace_back(path, kind);
    }
  };
  const std::string name = journalName(held.status.st_ino, held.birth);
  const std::string olderName = olderJournalName(held.status.st_dev, held.status.st_ino);
  for (const fs::path& folder : journalFolders(besideFolder, held.status, false)) add(folder / name, JournalKind::current);
  const std::optional<std::string> attribute = attributeOf(file);
  const std::vector<fs::path> named = attribute ? journalsNamedBy(*attribute, held.status, held.birth) : std::vector<fs::path>();
  for (const fs::path& journal : named) add(journal, journal.filename() == name ? JournalKind::current : JournalKind::older);
  for (const fs::path& folder : olderJournalFolders(besideFolder, held.status)) add(folder / olderName, JournalKind::older);
  bool left = false;
  for (const auto& [path, kind] : journals) {
    // Each finish changes the file: its status is taken again.
    if (::fstat(file, &held.status) != 0) throw std::system_error(systemError(errno), "fstat failed");
    left = finishJournal(file, held, path, kind) || left;
  }
  // The attribute outlives no journal: one whose journal is gone (finished, set aside, or the writer
  // killed between removing the two) goes; one that this user may not look at stays for one who may.
  const auto gone = [](const fs::path& journal) {
    struct stat status {};
    return ::lstat(journal.c_str(), &status) != 0 && errno == ENOENT;
  };
  if (!named.empty() && std::all_of(named.begin(), named.end(), gone)) ::fremovexattr(file, kJournalAttribute);
  return !left;
}

}  // namespace tessaro::files
