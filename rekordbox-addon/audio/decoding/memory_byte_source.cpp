/*
 * Serves FFmpeg's read and seek requests from a byte span, with one position shared by both. A
 * read copies from that position and advances it, and a seek moves it.
 */
#include "rekordbox-addon/audio/decoding/memory_byte_source.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tessaro::exporter::rekordbox {

int MemoryByteSource::read(std::uint8_t* buffer, int size) {
  const auto total = static_cast<std::int64_t>(bytes_.size());
  // Seek keeps position_ within 0 and total, so the remainder is never negative.
  const std::int64_t count = std::min<std::int64_t>(std::max(size, 0), total - position_);
  if (count <= 0) return AVERROR_EOF;
  std::memcpy(buffer, bytes_.data() + position_, static_cast<std::size_t>(count));
  position_ += count;
  return static_cast<int>(count);
}

std::int64_t MemoryByteSource::seek(std::int64_t offset, int whence) {
  const auto total = static_cast<std::int64_t>(bytes_.size());
  std::int64_t base = 0;
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
      break;
    case SEEK_CUR:
      base = position_;
      break;
    case SEEK_END:
      base = total;
      break;
    case AVSEEK_SIZE:
      // A size query leaves the position alone.
      return total;
    default:
      return -1;
  }
  std::int64_t target = 0;
  // Seeking exactly to total succeeds; the next read then reports the end.
  if (__builtin_add_overflow(base, offset, &target) || target < 0 || target > total) return -1;
  position_ = target;
  return target;
}

}  // namespace tessaro::exporter::rekordbox
