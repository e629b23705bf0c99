#include "common/media-input/held_file_source.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace tessaro::media {

namespace {

// The error code of a change that ended the file's reading; 0 while it reads on.
int changeCode(const HeldFile& file) {
  switch (file.change()) {
    case HeldFile::Change::altered: return kFileChanged;
    case HeldFile::Change::lost: return kFileLost;
    case HeldFile::Change::none: break;
  }
  return 0;
}

}  // namespace

int HeldFileSource::read(std::uint8_t* buffer, int size) {
  // The input reads the file as it was laid out when it was opened: what a tag writer appends past
  // that end is no audio of it. Its end is its end only while the file reads on.
  const auto end = static_cast<std::int64_t>(file_->size());
  if (position_ >= end) {
    const int code = changeCode(*file_);
    return code != 0 ? code : AVERROR_EOF;
  }
  const int count = file_->readAt(position_, buffer, static_cast<int>(std::min<std::int64_t>(size, end - position_)));
  if (count == 0) return AVERROR_EOF;
  if (count > 0) position_ += count;
  return count;
}

std::int64_t HeldFileSource::seek(std::int64_t offset, int whence) {
  if (const int code = changeCode(*file_); code != 0) return code;
  // The file's size is the one it had when it was opened.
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
