/*
 * Rewrites a file through a descriptor it borrows and leaves open. apply checks the edit, marks
 * the file and then goes one of two ways: small changes are written straight to their places, with
 * the overwritten bytes kept in memory for undoing, and everything else is gathered in a journal
 * first. withoutUnchangedBytes writes nothing; run before apply, it trims an edit so that it is
 * more likely to qualify for the direct way. replaceWithFile takes the content from another file
 * and goes through the journal.
 */
#include "decode-addon/files/file_rewrite.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <iterator>
#include <limits>
#include <span>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "common/file-replacement/file_bytes.h"
#include "common/file-replacement/in_place_mark.h"
#include "common/file-replacement/rewrite_journal.h"
#include "common/long-paths/local_file.h"
#include "platform/os/descriptors/positional_read.h"
#include "platform/os/descriptors/positional_write.h"
#include "platform/os/descriptors/unique_fd.h"

namespace {

namespace os = tessaro::platform::os;

namespace files = tessaro::files;

constexpr std::uint64_t kEverywhere = std::numeric_limits<std::uint64_t>::max();

}  // namespace

std::uint64_t FileRewrite::size() const { return os::fileSize(file_); }

void FileRewrite::complete(std::uint64_t size) {
  // Some drives refuse a resize to the size the file has (FAT through FUSE).
  if (this->size() != size) os::resizeFile(file_, size);
  // Flushed even when the size already fits, because the bytes written before this call must reach
  // the device too.
  files::flushFile(file_);
}

void FileRewrite::writeNewBytes(const FileEdit& edit, std::uint64_t from, std::uint64_t to) {
  std::uint64_t offset = 0;
  for (const FileEdit::Piece& piece : edit.pieces) {
    // A run is picked by its start and written whole, even where it reaches past `to`.
    if (!piece.isOriginal() && offset >= from && offset < to) os::writeAt(file_, offset, std::as_bytes(piece.bytes));
    offset += piece.length;
  }
}

void FileRewrite::writeNewBytesUndoably(const FileEdit& edit, std::uint64_t previousSize) {
  // What the new bytes overwrite: as much as the new bytes themselves, never the file's size.
  std::vector<std::pair<std::uint64_t, std::vector<std::byte>>> overwritten;
  std::uint64_t offset = 0;
  for (const FileEdit::Piece& piece : edit.pieces) {
    if (!piece.isOriginal() && offset < previousSize) {
      // Clipped to the bytes that exist: 100 new bytes at 950 in a file of 1000 save 50. All are
      // saved before the first write, so a failed read here changes nothing.
      std::vector<std::byte> bytes(static_cast<std::size_t>(std::min(piece.length, previousSize - offset)));
      files::readExactly(file_, offset, bytes);
      overwritten.emplace_back(offset, std::move(bytes));
    }
    offset += piece.length;
  }
  try {
    // What lies past the old end first, and on the device: until the bytes within it change, the file
    // reads as before, after a kill or a power cut as well.
    if (edit.length() > previousSize) {
      writeNewBytes(edit, previousSize, kEverywhere);
      files::flushFile(file_);
    }
    writeNewBytes(edit, 0, previousSize);
    complete(edit.length());
  } catch (const std::system_error&) {
    try {
      for (const auto& [at, bytes] : overwritten) os::writeAt(file_, at, bytes);
      // Also cuts off whatever was added past the old end.
      complete(previousSize);
    } catch (const std::system_error&) {
      // The first failure is the one to report.
    }
    throw;
  }
}

void FileRewrite::applyThroughJournal(const FileEdit& edit) {
  files::RewriteJournal journal(file_);
  std::uint64_t offset = 0;
  for (const FileEdit::Piece& piece : edit.pieces) {
    // The file's own runs that stay where they lie are never written.
    if (!piece.isOriginal()) {
      journal.add(offset, std::as_bytes(piece.bytes));
    } else if (piece.fileOffset != offset) {
      // Takes the run from its old place to its new one: own bytes from 50 that follow 80 new
      // bytes go to 80.
      journal.addFrom(offset, file_, piece.fileOffset, piece.length);
    }
    offset += piece.length;
  }
  journal.apply(edit.length());
}

void FileRewrite::apply(const FileEdit& edit) {
  const std::uint64_t previousSize = size();
  // The lowest offset the next own run may start at. After 100 bytes from 0, a run at 99 is
  // refused and one at 100 passes; a gap is allowed and drops the bytes in it.
  std::uint64_t nextOwnByte = 0;
  for (const FileEdit::Piece& piece : edit.pieces) {
    if (!piece.isOriginal()) continue;
    if (piece.fileOffset < nextOwnByte || piece.fileOffset + piece.length > previousSize) {
      throw std::invalid_argument("the edit's runs of the file's own bytes are out of order or past its end");
    }
    nextOwnByte = piece.fileOffset + piece.length;
  }
  // Readers wait for the rewrite however long it takes while it writes on, rather than read the file
  // without its lock.
  const files::InPlaceMark mark(file_);
  if (!edit.fitsInPlace(previousSize)) return applyThroughJournal(edit);
  files::reserveRoom(file_, previousSize, edit.length());
  writeNewBytesUndoably(edit, previousSize);
}

FileEdit FileRewrite::withoutUnchangedBytes(const FileEdit& edit) const {
  if (!edit.keepsOriginalPlaces()) return edit;
  const std::uint64_t fileSize = size();
  FileEdit result;
  // Joins a run to the one it continues, so that an edit which changes nothing shrinks to the
  // single run that isUnchanged looks for.
  const auto addOwn = [&result](std::uint64_t at, std::uint64_t length) {
    if (length == 0) return;
    FileEdit::Piece* last = result.pieces.empty() ? nullptr : &result.pieces.back();
    if (last != nullptr && last->isOriginal() && last->fileOffset + last->length == at) {
      last->length += length;
    } else {
      result.pieces.push_back({length, at, {}});
    }
  };
  // Empty runs are left out because a piece without bytes counts as one of the file's own.
  const auto addNew = [&result](std::span<const std::uint8_t> bytes) {
    if (!bytes.empty()) result.pieces.push_back({bytes.size(), 0, bytes});
  };
  std::vector<std::byte> block(files::kBlockBytes);
  std::uint64_t offset = 0;
  for (const FileEdit::Piece& piece : edit.pieces) {
    if (piece.isOriginal()) {
      addOwn(piece.fileOffset, piece.length);
      offset += piece.length;
      continue;
    }
    const std::span<const std::byte> bytes = std::as_bytes(piece.bytes);
    // The part of the run that has file bytes to compare with. The test comes before the
    // subtraction, which would wrap around for a run that starts past the end.
    const std::size_t within = offset < fileSize ? static_cast<std::size_t>(std::min(piece.length, fileSize - offset)) : 0;
    // The first byte that differs, then the last one, each found by reading towards the other.
    std::size_t first = within;
    for (std::size_t at = 0; at < within && first == within;) {
      const std::span<std::byte> own(block.data(), std::min(block.size(), within - at));
      files::readExactly(file_, offset + at, own);
      const auto differing = std::mismatch(own.begin(), own.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
      if (differing.first != own.end()) first = at + static_cast<std::size_t>(differing.first - own.begin());
      at += own.size();
    }
    // If no byte differs, first equals within and the backward search is skipped. Otherwise the
    // byte at first differs, so the search ends there at the latest and end lands past it.
    std::size_t end = first;
    for (std::size_t at = within; at > first && end == first;) {
      const std::span<std::byte> own(block.data(), std::min(block.size(), at - first));
      const std::size_t from = at - own.size();
      files::readExactly(file_, offset + from, own);
      // A reverse iterator made from position `at` reads the byte before it, which pairs with the
      // last byte of the block.
      const auto differing =
          std::mismatch(own.rbegin(), own.rend(), std::make_reverse_iterator(bytes.begin() + static_cast<std::ptrdiff_t>(at)));
      if (differing.first != own.rend()) end = at - static_cast<std::size_t>(differing.first - own.rbegin());
      at = from;
    }
    // For file bytes ABCDEF and new bytes ABXYEF, first is 2 and end is 4: two own bytes, the new
    // XY, then two own bytes.
    addOwn(offset, first);
    addNew(piece.bytes.subspan(first, end - first));
    addOwn(offset + end, within - end);
    // Kept as a separate run so that writeNewBytesUndoably, which picks runs by their start, can
    // write it before it touches the old bytes.
    addNew(piece.bytes.subspan(within));
    offset += piece.length;
  }
  return result;
}

void FileRewrite::replaceWithFile(const std::string& source) {
  const os::UniqueFd input(tessaro::paths::openDescriptor(source, tessaro::paths::FileAccess::ReadOnly));
  if (!input) throw std::system_error(files::systemError(errno), "open failed");
  // Read once for both the copy and the final length, so the two agree even if the source grows
  // meanwhile.
  const std::uint64_t size = os::fileSize(input.get());
  const files::InPlaceMark mark(file_);
  files::RewriteJournal journal(file_);
  journal.addFrom(0, input.get(), 0, size);
  journal.apply(size);
}
