#include "beatport/client/assets/asset_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "beatport/client/core/support/deferred_callbacks.h"

namespace beatport {
namespace {

// Reads one whole block at its offset: the bytes read (fewer at the end of the file), -1 on error.
long readBlock(int file, std::int32_t block, std::uint8_t* into) noexcept {
  std::size_t got = 0;
  const off_t start = static_cast<off_t>(block) * kBlockBytes;
  while (got < static_cast<std::size_t>(kBlockBytes)) {
    const ssize_t count = ::pread(file, into + got, static_cast<std::size_t>(kBlockBytes) - got, start + static_cast<off_t>(got));
    if (count < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (count == 0) break;
    got += static_cast<std::size_t>(count);
  }
  return static_cast<long>(got);
}

}  // namespace

AssetReader::AssetReader(const std::string& path, const ReaderCallbackRecord& record)
    : block_(std::make_unique<std::uint8_t[]>(kBlockBytes)), record_(record) {
  std::memset(block_.get(), 0, kBlockBytes);
  file_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

AssetReader::~AssetReader() { retire(); }

void AssetReader::silence() noexcept { silenced_.store(true); }

void AssetReader::retire() noexcept {
  if (file_ >= 0) ::close(file_);
  file_ = -1;
  block_.reset();
  cachedBlock_ = -1;
}

std::int32_t AssetReader::read(std::uint8_t* destination, std::int32_t offset, std::int32_t count,
                               std::uint8_t* endOfData) noexcept {
  if (file_ < 0 || !block_) return -1;
  if (destination == nullptr || offset < 0 || count < 0) return -3;
  const std::int32_t available = downloaded.load() - offset;
  if (available <= 0) {
    if (complete.load() && endOfData != nullptr) *endOfData = 1;
    return -2;
  }
  if (count > available) count = available;
  if (count == 0) return 0;
  std::int32_t copied = 0;
  // The head of the range out of the block kept from the last read.
  if (offset / kBlockBytes == cachedBlock_) {
    const std::int32_t within = offset % kBlockBytes;
    copied = std::min(kBlockBytes - within, count);
    std::memcpy(destination, block_.get() + within, static_cast<std::size_t>(copied));
    if (copied == count) return copied;
  }
  const std::int32_t position = offset + copied;
  const std::int32_t firstBlock = position / kBlockBytes;
  if (firstBlock == (offset + count - 1) / kBlockBytes) {
    // A read inside one block goes through the kept block, so that small sequential reads touch
    // the file once per block.
    const long got = readBlock(file_, firstBlock, block_.get());
    if (got < 0) return -1;
    if (got < kBlockBytes) {
      // The end of the file: the block is not on disk yet, or nothing more comes.
      if (!complete.load()) return -2;
      if (endOfData != nullptr) *endOfData = 1;
      return copied;
    }
    cachedBlock_ = firstBlock;
    std::memcpy(destination + copied, block_.get() + position % kBlockBytes, static_cast<std::size_t>(count - copied));
    return count;
  }
  // A longer run comes straight from the file in one call: only whole blocks are ever on disk, so
  // what the file holds up to the downloaded count is the track's.
  const std::size_t wanted = static_cast<std::size_t>(count - copied);
  std::size_t got = 0;
  while (got < wanted) {
    const ssize_t n = ::pread(file_, destination + copied + got, wanted - got, static_cast<off_t>(position) + static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < wanted) {
    // The file ends before the range: its last blocks are not on disk yet, or nothing more comes.
    if (!complete.load()) return -2;
    if (endOfData != nullptr) *endOfData = 1;
  }
  return copied + static_cast<std::int32_t>(got);
}

void AssetReader::report(std::int32_t event, std::int32_t count) { notify(event, count, count); }

void AssetReader::notify(std::int32_t event, std::int32_t downloadedBytes, std::int32_t total) {
  downloaded.store(downloadedBytes);
  if (event == 0) complete.store(true);
  if (record_.callback == nullptr) return;
  // A report that waited for the locks to be left is dropped once its owner closed the reader.
  DeferredCallbacks::deliver([this, record = record_, event, total, downloadedBytes] {
    if (!silenced_.load()) record.callback(record.owner, record.user, record.trackId, event, total, downloadedBytes, this);
  });
}

}  // namespace beatport
