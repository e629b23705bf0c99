/*
 * Serves reads and seeks from a shared reader that takes explicit offsets, so the current position
 * lives only here. A successful read advances it and a seek replaces it; failures leave it
 * unchanged.
 */
#include "decode-addon/decoding/guarded_file_source.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <span>
#include <system_error>

#include "common/media-input/held_file.h"

int GuardedFileSource::read(std::uint8_t* buffer, int size) {
  if (size <= 0) return AVERROR_EOF;
  std::optional<std::size_t> count;
  try {
    count = read_->read(static_cast<std::uint64_t>(position_),
                        std::span<std::byte>(reinterpret_cast<std::byte*>(buffer), static_cast<std::size_t>(size)));
  } catch (const std::system_error& error) {
    // AVERROR negates the code, so a code of 0 would look like an empty read instead of an error;
    // EIO takes its place.
    return AVERROR(error.code().value() != 0 ? error.code().value() : EIO);
  }
  if (!count) return tessaro::media::kFileChanged;
  if (*count == 0) return AVERROR_EOF;
  position_ += static_cast<std::int64_t>(*count);
  return static_cast<int>(*count);
}

std::int64_t GuardedFileSource::seek(std::int64_t offset, int whence) {
  std::int64_t size = 0;
  try {
    size = static_cast<std::int64_t>(read_->size());
  } catch (const std::system_error& error) {
    return AVERROR(error.code().value() != 0 ? error.code().value() : EIO);
  }
  // A size query is answered without moving the position.
  if ((whence & AVSEEK_SIZE) != 0) return size;
  std::int64_t target = 0;
  // AVSEEK_FORCE asks no more of a file than a plain seek.
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = position_ + offset; break;
    case SEEK_END: target = size + offset; break;
    default: return AVERROR(EINVAL);
  }
  // Targets past the end are accepted; only negative ones are refused.
  if (target < 0) return AVERROR(EINVAL);
  position_ = target;
  return position_;
}
