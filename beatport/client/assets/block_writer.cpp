#include "beatport/client/assets/block_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/file-replacement/file_placement.h"

namespace beatport {
namespace {

bool writeAll(int file, iovec* parts, int count) {
  while (count > 0) {
    const ssize_t written = ::writev(file, parts, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    std::size_t left = static_cast<std::size_t>(written);
    while (count > 0 && left >= parts->iov_len) {
      left -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<std::uint8_t*>(parts->iov_base) + left;
      parts->iov_len -= left;
    }
  }
  return true;
}

}  // namespace

BlockWriter::BlockWriter(const std::string& path) {
  static std::atomic<std::uint64_t> counter{0};
  try {
    tessaro::files::TemporaryFile file = tessaro::files::TemporaryFile::underNewName(
        [&] { return path + "." + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".new"; },
        std::filesystem::perms(0600));
    ::fchmod(file.descriptor(), 0600);
    // In place at once, empty: the blocks are written into it there, while readers read it.
    tessaro::files::placeFile(file, path);
    file_ = std::move(file);
  } catch (const tessaro::files::TemporaryFileError&) {
  } catch (const tessaro::files::PlacementError&) {
    // Nothing was put in place; the new file went with its name.
  }
}

bool BlockWriter::append(const std::uint8_t* bytes, std::size_t count) {
  if (!isOpen()) return false;
  static const std::uint8_t zeros[kBlockBytes] = {};
  std::vector<std::uint8_t> zeroFill;
  if (bytes == nullptr && count > 0) {
    if (count <= static_cast<std::size_t>(kBlockBytes)) {
      bytes = zeros;
    } else {
      zeroFill.assign(count, 0);
      bytes = zeroFill.data();
    }
  }
  iovec parts[2];
  int partCount = 0;
  if (pending_ > 0) {
    const std::size_t take = std::min(count, kBlockBytes - pending_);
    std::memcpy(buffer_ + pending_, bytes, take);
    pending_ += take;
    bytes += take;
    count -= take;
    if (pending_ < static_cast<std::size_t>(kBlockBytes)) return true;
    parts[partCount++] = {buffer_, static_cast<std::size_t>(kBlockBytes)};
  }
  const std::size_t whole = count / kBlockBytes * kBlockBytes;
  if (whole > 0) parts[partCount++] = {const_cast<std::uint8_t*>(bytes), whole};
  if (partCount > 0 && !writeAll(file_.descriptor(), parts, partCount)) return false;
  pending_ = 0;
  std::memcpy(buffer_, bytes + whole, count - whole);
  pending_ = count - whole;
  return true;
}

}  // namespace beatport
