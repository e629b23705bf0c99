#include "common/media-input/held_file_source.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include <cerrno>
#include <cstdio>

namespace tessaro::media {

int HeldFileSource::read(std::uint8_t* buffer, int size) {
  const int count = file_->readAt(position_, buffer, size);
  if (count == 0) return AVERROR_EOF;
  if (count > 0) position_ += count;
  return count;
}

std::int64_t HeldFileSource::seek(std::int64_t offset, int whence) {
  if (file_->changed()) return kFileChanged;
  // The file's size is the one it had when it was opened: any other size is a change.
  const auto size = static_cast<std::int64_t>(file_->size());
  if ((whence & AVSEEK_SIZE) != 0) return size;
  std::int64_t target = offset;
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: break;
    case SEEK_CUR: target += position_; break;
    case SEEK_END: target += size; break;
    default: return AVERROR(EINVAL);
  }
  if (target < 0) return AVERROR(EINVAL);
  position_ = target;
  return target;
}

}  // namespace tessaro::media
