/*
 * Adapts a shared byte source that is read by absolute offset to FFmpeg's sequential reads and
 * seeks, by keeping the position here.
 */
#include "engine/codec/ffmpeg/source_cursor.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include <cerrno>
#include <cstdio>
#include <utility>

namespace tessaro::audio_engine::codec {

SourceCursor::SourceCursor(std::shared_ptr<codec::ByteSource> source)
    : source_(std::move(source)), size_(source_->size()) {}

int SourceCursor::read(std::uint8_t* buffer, int size) {
  const std::int64_t delivered = source_->readAt(position_, buffer, size);
  if (delivered < 0) return AVERROR(EIO);
  if (delivered == 0) return AVERROR_EOF;
  // Caps the count at what was asked for, so the position never advances by more than size.
  const std::int64_t count = delivered > size ? size : delivered;
  position_ += count;
  return static_cast<int>(count);
}

std::int64_t SourceCursor::seek(std::int64_t offset, int whence) {
  whence &= ~AVSEEK_FORCE;
  if (whence & AVSEEK_SIZE) return size_;
  std::int64_t target = 0;
  switch (whence) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = position_ + offset; break;
    case SEEK_END: target = size_ + offset; break;
    default: return -1;
  }
  if (target < 0 || target > size_) return -1;
  position_ = target;
  return target;
}

}  // namespace tessaro::audio_engine::codec
