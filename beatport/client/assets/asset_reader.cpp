#include "beatport/client/assets/asset_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "beatport/client/core/deferred_callbacks.h"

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
  while (copied < count) {
    const std::int32_t position = offset + copied;
    const std::int32_t block = position / kBlockBytes;
    if (block != cachedBlock_) {
      const long got = readBlock(file_, block, block_.get());
      if (got < 0) return -1;
      if (got < kBlockBytes) {
        // The end of the file: the block is not on disk yet, or nothing more comes.
        if (!complete.load()) return -2;
        if (endOfData != nullptr) *endOfData = 1;
        break;
      }
      cachedBlock_ = block;
    }
    const std::int32_t within = position % kBlockBytes;
    const std::int32_t take = std::min(kBlockBytes - within, count - copied);
    std::memcpy(destination + copied, block_.get() + within, static_cast<std::size_t>(take));
    copied += take;
  }
  return copied;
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
