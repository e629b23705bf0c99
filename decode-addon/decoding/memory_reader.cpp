/*
 * Copies bytes out of a memory block on request; both methods move position_ and remaining_
 * together, as read relies on remaining_ to stay inside the block.
 */
#include "decode-addon/decoding/memory_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

int MemoryReader::read(std::uint8_t* buffer, int wanted) {
  if (wanted <= 0) return AVERROR_EOF;
  // With 10 bytes left and 4096 wanted, this call returns 10 and the next reports the end.
  const std::uint64_t count = std::min<std::uint64_t>(remaining_, static_cast<std::uint64_t>(wanted));
  if (count == 0) return AVERROR_EOF;
  std::memcpy(buffer, position_, count);
  position_ += count;
  remaining_ -= count;
  return static_cast<int>(count);
}

std::int64_t MemoryReader::seek(std::int64_t offset, int whence) {
  const auto size = static_cast<std::int64_t>(size_);
  std::int64_t target;
  switch (whence) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = offset + (position_ - start_); break;
    case SEEK_END: target = offset + size; break;
    case AVSEEK_SIZE: return size;
    default: return -1;
  }
  // The end itself is a valid target and leaves 0 bytes remaining. In a block of 100, SEEK_END
  // with -10 gives 90 and leaves 10.
  if (target < 0 || target > size) return -1;
  position_ = start_ + target;
  remaining_ = size_ - static_cast<std::uint64_t>(target);
  return target;
}
