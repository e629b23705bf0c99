/*
 * Serves a file's bytes from memory in short reads, as a stream would, and fails from a chosen
 * offset on if asked to.
 */
#include "engine/codec/tests/file_byte_source.h"

#include <algorithm>
#include <cstring>

#include "engine/codec/tests/audio_fixtures.h"

namespace tessaro::audio_engine::codec::testing {

FileByteSource::FileByteSource(const std::filesystem::path& file, std::int64_t failAfter, std::int64_t chunk)
    : bytes_(readBytes(file)), failAfter_(failAfter), chunk_(chunk) {}

std::int64_t FileByteSource::readAt(std::int64_t offset, void* buffer, std::int64_t length) {
  reads.fetch_add(1);
  // With failAfter 5000, a read of 4096 bytes at 4096 gives the 904 bytes before the limit, and
  // the next one, at 5000, returns -1. Without a limit, a read at the end returns 0.
  if (failAfter_ >= 0 && offset >= failAfter_) return -1;
  auto size = static_cast<std::int64_t>(bytes_.size());
  if (failAfter_ >= 0) size = std::min(size, failAfter_);
  if (offset >= size) return 0;
  // Deliver less than asked, as a network source does.
  const std::int64_t count = std::min({length, size - offset, chunk_});
  std::memcpy(buffer, bytes_.data() + offset, static_cast<std::size_t>(count));
  return count;
}

std::shared_ptr<ByteSource> FolderStreamProvider::open(const std::string& url, std::string& error) {
  const std::string prefix = kPrefix;
  if (url.rfind(prefix, 0) != 0) {
    error = "not a test stream";
    return nullptr;
  }
  const std::string name = url.substr(prefix.size());
  const std::filesystem::path file = folder_ / name;
  if (!std::filesystem::exists(file)) {
    error = "no such test stream";
    return nullptr;
  }
  // A failing file of 10001 bytes breaks off at 5000, while size() still reports all of it.
  const std::int64_t failAfter =
      name.rfind("failing-", 0) == 0 ? static_cast<std::int64_t>(std::filesystem::file_size(file) / 2) : -1;
  return std::make_shared<FileByteSource>(file, failAfter);
}

}  // namespace tessaro::audio_engine::codec::testing
