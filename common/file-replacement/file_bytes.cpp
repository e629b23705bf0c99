/*
 * Reads and copies runs of a file in bounded blocks and makes room for growth before content is
 * written. forEachBlock cuts a run into pieces and fills each through readExactly, which loops
 * over short reads. reserveRoom first asks the file system for the space, falls back to writing
 * zeros, and undoes either on failure.
 */
#include "common/file-replacement/file_bytes.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/os/descriptors/file_flush.h"
#include "platform/os/descriptors/positional_read.h"
#include "platform/os/descriptors/positional_write.h"

namespace tessaro::files {

namespace os = platform::os;

// A code of 0 would make an error_code that reads as success.
std::error_code systemError(int code) noexcept { return {code != 0 ? code : EIO, std::generic_category()}; }

void flushFile(int file) {
  if (!os::flushToDevice(file)) throw std::system_error(systemError(errno), "fsync failed");
}

void readExactly(int file, std::uint64_t offset, std::span<std::byte> into) {
  for (std::size_t done = 0; done < into.size();) {
    const std::size_t count = os::readAt(file, offset + done, into.subspan(done));
    // A read of no bytes means the end of the file; without this the loop would never finish.
    if (count == 0) throw std::system_error(systemError(EIO), "the file is shorter than its size");
    done += count;
  }
}

void forEachBlock(int file, std::uint64_t offset, std::uint64_t length, std::uint64_t to,
                  const std::function<void(std::uint64_t at, std::span<const std::byte> block)>& take) {
  std::vector<std::byte> block(static_cast<std::size_t>(std::min<std::uint64_t>(kBlockBytes, length)));
  for (std::uint64_t done = 0; done < length;) {
    const std::uint64_t at = to + done;
    // The first piece may be short so that the later ones start on a block boundary. With `to` at
    // 1.5 MiB and a length of 2 MiB, the pieces are 0.5, 1 and 0.5 MiB, at 1.5, 2 and 3 MiB. No
    // piece outgrows the buffer, as it is bounded by both the block and the length.
    const std::uint64_t room = kBlockBytes - at % kBlockBytes;
    const std::span<std::byte> piece(block.data(), static_cast<std::size_t>(std::min(room, length - done)));
    readExactly(file, offset + done, piece);
    take(at, piece);
    done += piece.size();
  }
}

namespace {

// The room had by writing zeros from the end on, in order: a drive without fallocate (FAT through
// FUSE) allocates what is written and may refuse a write past a gap.
void writeRoom(int file, std::uint64_t size, std::uint64_t newSize) {
  const std::vector<std::byte> zeros(static_cast<std::size_t>(std::min<std::uint64_t>(kBlockBytes, newSize - size)));
  for (std::uint64_t end = size; end < newSize;) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), newSize - end));
    os::writeAt(file, end, std::span<const std::byte>(zeros.data(), count));
    end += count;
  }
}

}  // namespace

void reserveRoom(int file, std::uint64_t size, std::uint64_t newSize) {
  if (newSize <= size) return;
  try {
    try {
      os::reserveRoom(file, size, newSize - size);
    } catch (const std::system_error& error) {
      // Only a file system without the operation gets the zeros; a full disk, say, goes straight
      // to the outer handler, as does a failure while writing them.
      if (error.code() != std::errc::operation_not_supported) throw;
      writeRoom(file, size, newSize);
    }
  } catch (const std::system_error&) {
    // A reservation that ran out of room part way may have lengthened the file.
    try {
      // A failure to cut the file back is swallowed, so that the caller gets the error that
      // stopped the reservation.
      os::resizeFile(file, size);
    } catch (const std::system_error&) {
    }
    throw;
  }
}

}  // namespace tessaro::files
