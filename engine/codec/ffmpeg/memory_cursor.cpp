/*
 * Serves FFmpeg's read and seek calls from one position in a memory block, which reads advance and
 * successful seeks replace.
 */
#include "engine/codec/ffmpeg/memory_cursor.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tessaro::audio_engine::codec {

int MemoryCursor::read(std::uint8_t* buffer, int size) {
  if (position_ >= length_) return AVERROR_EOF;
  // Near the end the read is shortened: with 100 bytes, position 90 and size 32, it delivers 10,
  // and the next read reports the end.
  const std::int64_t count = std::min<std::int64_t>(size, length_ - position_);
  std::memcpy(buffer, bytes_ + position_, static_cast<std::size_t>(count));
  position_ += count;
  return static_cast<int>(count);
}

std::int64_t MemoryCursor::seek(std::int64_t offset, int whence) {
  // A size query, answered without moving the position.
  if (whence & AVSEEK_SIZE) return length_;
  whence &= ~AVSEEK_FORCE;
  std::int64_t target = 0;
  switch (whence) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = position_ + offset; break;
    case SEEK_END: target = length_ + offset; break;
    default: return -1;
  }
  if (target < 0 || target > length_) return -1;
  position_ = target;
  return target;
}

}  // namespace tessaro::audio_engine::codec
