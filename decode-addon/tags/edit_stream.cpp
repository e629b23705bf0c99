/*
 * Represents the edited content as an ordered list of pieces, each a run of the file or bytes held
 * in memory. Content changes go through replace, which cuts the pieces at both ends of a range,
 * drops those between and puts the new bytes there. Callers clip the range to the content, after
 * extendTo has filled a gap with zeros where they may start past the end. Reads walk the same
 * pieces from position_, and edit hands them out in order.
 */
#include "decode-addon/tags/edit_stream.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "platform/os/descriptors/positional_read.h"

EditStream::EditStream(int file, std::uint64_t size, std::string name, bool readOnly)
    : file_(file), name_(std::move(name)), readOnly_(readOnly), length_(size) {
  // An empty file gets no piece, which keeps the rule that a piece covers at least one byte.
  if (size > 0) pieces_.push_back({size, 0, {}});
}

// Walks the pieces, adding up their lengths. One piece of 100 bytes at file offset 0, split at 30,
// becomes 30 bytes at 0 and 70 bytes at 30, and the result is 1.
std::size_t EditStream::splitAt(std::uint64_t offset) {
  std::uint64_t start = 0;
  for (std::size_t i = 0; i < pieces_.size(); ++i) {
    Piece& piece = pieces_[i];
    if (offset == start) return i;
    if (offset < start + piece.length) {
      const std::uint64_t head = offset - start;
      Piece tail{piece.length - head, piece.fileOffset + head, {}};
      if (!piece.bytes.isEmpty()) {
        tail.bytes = piece.bytes.mid(static_cast<unsigned int>(head));
        piece.bytes = piece.bytes.mid(0, static_cast<unsigned int>(head));
      }
      piece.length = head;
      // Both halves are complete by now, because the insertion may move the pieces and leave the
      // reference dangling.
      pieces_.insert(pieces_.begin() + static_cast<std::ptrdiff_t>(i) + 1, tail);
      return i + 1;
    }
    start += piece.length;
  }
  // The offset is the content's end, so new bytes go behind the last piece.
  return pieces_.size();
}

void EditStream::replace(std::uint64_t start, std::uint64_t count, const TagLib::ByteVector& bytes) {
  // The start is split first: a split at the end then adds pieces only behind `first`, which stays
  // valid. The other order could shift `end` by one.
  const std::size_t first = splitAt(start);
  const std::size_t end = splitAt(start + count);
  auto at = pieces_.erase(pieces_.begin() + static_cast<std::ptrdiff_t>(first), pieces_.begin() + static_cast<std::ptrdiff_t>(end));
  length_ = length_ - count + bytes.size();
  if (!bytes.isEmpty()) {
    // A copy of its own: TagLib's bytes may share a far larger buffer (a page rendered whole for
    // 8 of its bytes).
    const TagLib::ByteVector written(bytes.data(), bytes.size());
    // Bytes written right after bytes written before (an offset table, entry by entry) extend
    // them, so that the pieces stay few.
    if (at != pieces_.begin() && !std::prev(at)->bytes.isEmpty()) {
      Piece& before = *std::prev(at);
      before.bytes.append(written);
      before.length += written.size();
    } else {
      pieces_.insert(at, Piece{written.size(), 0, written});
    }
    return;
  }
  // Runs of the file's own bytes that a removal made meet again become one.
  if (first == 0 || first >= pieces_.size()) return;
  // Bytes inserted at 30 and removed again leave runs of 30 bytes at 0 and 70 bytes at 30. As 0 +
  // 30 is 30, they join; had file bytes between them been removed, the offsets would not meet.
  Piece& before = pieces_[first - 1];
  const Piece& after = pieces_[first];
  if (before.bytes.isEmpty() && after.bytes.isEmpty() && before.fileOffset + before.length == after.fileOffset) {
    before.length += after.length;
    pieces_.erase(pieces_.begin() + static_cast<std::ptrdiff_t>(first));
  }
}

void EditStream::extendTo(std::uint64_t offset) {
  if (offset <= length_) return;
  // TagLib counts a byte vector in 32 bits: a longer run of zeros would be cut short, and the edit
  // would put the bytes after it in the wrong place.
  if (offset - length_ > std::numeric_limits<unsigned int>::max()) {
    throw std::length_error("Failed to save tags: a write more than 4 GiB past the end of the file");
  }
  replace(length_, 0, TagLib::ByteVector(static_cast<unsigned int>(offset - length_), '\0'));
}

TagLib::ByteVector EditStream::readBlock(unsigned long length) {
  if (position_ >= length_ || length == 0) return {};
  const std::uint64_t wanted =
      std::min<std::uint64_t>({length, length_ - position_, std::numeric_limits<unsigned int>::max()});
  TagLib::ByteVector result(static_cast<unsigned int>(wanted), '\0');
  std::uint64_t filled = 0;
  std::uint64_t start = 0;
  for (const Piece& piece : pieces_) {
    if (filled == wanted) break;
    const std::uint64_t end = start + piece.length;
    // With position 40 and pieces of 30 and 70 bytes, the first piece ends too early and is passed
    // over; the second starts at 30, so reading begins 10 bytes into it.
    const std::uint64_t from = position_ + filled;
    if (filled < wanted && from < end) {
      const std::uint64_t into = from - start;
      const std::uint64_t count = std::min(wanted - filled, piece.length - into);
      char* target = result.data() + filled;
      if (!piece.bytes.isEmpty()) {
        std::copy_n(piece.bytes.data() + into, count, target);
      } else {
        // One read may return fewer bytes than asked for, so it repeats until the piece's share is
        // filled.
        for (std::uint64_t done = 0; done < count;) {
          std::size_t read = 0;
          try {
            read = tessaro::platform::os::readAt(file_, piece.fileOffset + into + done,
                                                std::as_writable_bytes(std::span(target + done, count - done)));
          } catch (const std::system_error&) {
          }
          // An exception leaves the count at 0, so it is handled like a file that ends before its
          // piece does: the failure is recorded, and only the bytes obtained so far are returned
          // and counted in the position.
          if (read == 0) {
            readFailed_ = true;
            result.resize(static_cast<unsigned int>(filled + done));
            position_ += filled + done;
            return result;
          }
          done += read;
        }
      }
      filled += count;
    }
    start = end;
  }
  position_ += filled;
  return result;
}

void EditStream::writeBlock(const TagLib::ByteVector& data) {
  if (readOnly_ || data.isEmpty()) return;
  extendTo(position_);
  // Only bytes that exist are replaced; the rest lengthen the content. Writing 10 bytes at 95 of
  // 100 replaces 5 and gives a length of 105.
  replace(position_, std::min<std::uint64_t>(data.size(), length_ - position_), data);
  position_ += data.size();
}

void EditStream::insert(const TagLib::ByteVector& data, unsigned long start, unsigned long replaced) {
  if (readOnly_) return;
  extendTo(start);
  replace(start, std::min<std::uint64_t>(replaced, length_ - start), data);
  position_ = start + data.size();
}

void EditStream::removeBlock(unsigned long start, unsigned long length) {
  // A start past the end would make the subtraction below wrap. The position stays where it was,
  // even if it now lies past the end, where readBlock returns nothing.
  if (readOnly_ || start >= length_) return;
  replace(start, std::min<std::uint64_t>(length, length_ - start), {});
}

void EditStream::seek(long offset, Position p) {
  const std::int64_t base = p == Beginning ? 0 : p == Current ? static_cast<std::int64_t>(position_) : static_cast<std::int64_t>(length_);
  const std::int64_t target = base + offset;
  // A target before the beginning leaves the position unchanged. One past the end is accepted, and
  // the gap is filled only when a write comes.
  if (target >= 0) position_ = static_cast<std::uint64_t>(target);
}

long EditStream::tell() const { return static_cast<long>(position_); }

long EditStream::length() { return static_cast<long>(length_); }

void EditStream::truncate(long length) {
  if (readOnly_ || length < 0) return;
  const auto size = static_cast<std::uint64_t>(length);
  if (size < length_) {
    replace(size, length_ - size, {});
  } else {
    extendTo(size);
  }
}

FileEdit EditStream::edit() const {
  FileEdit edit;
  edit.pieces.reserve(pieces_.size());
  for (const Piece& piece : pieces_) {
    // The span borrows the piece's bytes without copying them, and is empty for a run of the file.
    edit.pieces.push_back({piece.length, piece.fileOffset,
                           std::span(reinterpret_cast<const std::uint8_t*>(piece.bytes.data()), piece.bytes.size())});
  }
  return edit;
}
