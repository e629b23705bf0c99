#include "common/file-replacement/rewrite_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "common/file-replacement/file_bytes.h"
#include "common/file-replacement/file_names.h"
#include "common/file-replacement/journal_places.h"
#include "platform/os/descriptors/file_flush.h"
#include "platform/os/descriptors/positional_write.h"

namespace tessaro::files {
namespace {

namespace fs = std::filesystem;
namespace os = platform::os;

void flushOrThrow(int file) {
  if (!os::flushToDevice(file)) throw std::system_error(systemError(errno), "fsync failed");
}

}  // namespace

RewriteJournal::RewriteJournal(int file) : file_(file) {
  struct stat status {};
  if (::fstat(file, &status) != 0) throw std::system_error(systemError(errno), "fstat failed");
  record_.device = status.st_dev;
  record_.inode = status.st_ino;
  record_.birth = birthOf(file);
  record_.oldSize = static_cast<std::uint64_t>(status.st_size);
  const std::string name = journalName(status.st_dev, status.st_ino);
  int error = ENOENT;
  for (const fs::path& folder : journalFolders(openedPath(file).parent_path(), status.st_dev)) {
    const fs::path path = folder / name;
    // Private, created new and never through a link: whatever stands at the name is left alone.
    journal_.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (journal_) {
      path_ = path;
      return;
    }
    error = errno;
    // A journal that the file's last open could not finish (another user's, one that cannot be read)
    // is never taken for this one's: the file waits for whoever can.
    if (error == EEXIST) throw std::system_error(systemError(error), "a journal of the file's last rewrite is left");
  }
  throw std::system_error(systemError(error), "no folder takes the rewrite's journal");
}

RewriteJournal::~RewriteJournal() {
  if (!applied_) removeJournal();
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
  // Sealed on the device, with its name, before the file's first byte changes.
  os::writeAt(journal_.get(), dataLength_, record_.encode());
  flushOrThrow(journal_.get());
  if (!os::flushFolderToDevice(path_.parent_path().c_str())) throw std::system_error(systemError(errno), "fsync failed");
  // Room for a longer content is had before any byte changes, so that a full disk leaves the file
  // as it was.
  reserveRoom(file_, record_.oldSize, newSize);
  // The file names its journal, for an open by a name in another folder; where it keeps no such
  // attribute, the journal is found beside the name it was written through.
  ::fsetxattr(file_, kJournalAttribute, path_.c_str(), path_.native().size(), 0);
  // From here the sealed journal holds the rewrite: a failure leaves it to the file's next open.
  applied_ = true;
  writeInto(file_, journal_.get(), record_);
  const fs::path folder = path_.parent_path();
  removeJournal();
  ::fremovexattr(file_, kJournalAttribute);
  // A journal that came back after a power cut would write this content over a later one.
  os::flushFolderToDevice(folder.c_str());
}

void RewriteJournal::writeInto(int file, int journal, const RewriteRecord& record) {
  std::uint64_t from = 0;
  for (const RewriteRecord::Extent& extent : record.extents) {
    forEachBlock(journal, from, extent.length, extent.offset,
                 [file](std::uint64_t at, std::span<const std::byte> block) { os::writeAt(file, at, block); });
    from += extent.length;
  }
  os::resizeFile(file, record.newSize);
  flushOrThrow(file);
}

}  // namespace tessaro::files
