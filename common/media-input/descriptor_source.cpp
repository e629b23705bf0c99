/*
 * Serves FFmpeg's reads and seeks straight from a descriptor whose file position is the only state
 * kept between calls, turning system errors into negative AVERROR codes.
 */
#include "common/media-input/descriptor_source.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/long-paths/local_file.h"

namespace tessaro::media {

DescriptorSource::~DescriptorSource() { paths::closeDescriptor(descriptor_); }

int DescriptorSource::read(std::uint8_t* buffer, int size) {
  // Repeats only when a signal interrupted the read; a short count is returned as it is.
  while (true) {
    const ssize_t count = ::read(descriptor_, buffer, static_cast<std::size_t>(size));
    if (count > 0) return static_cast<int>(count);
    if (count == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

std::int64_t DescriptorSource::seek(std::int64_t offset, int whence) {
  // Answered from the file's status, so asking for the size leaves the read position where it was.
  if ((whence & AVSEEK_SIZE) != 0) {
    struct stat status {};
    return ::fstat(descriptor_, &status) == 0 ? static_cast<std::int64_t>(status.st_size) : AVERROR(errno);
  }
  // AVSEEK_FORCE asks no more of a file than a plain seek.
  const off_t position = ::lseek(descriptor_, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return position < 0 ? AVERROR(errno) : static_cast<std::int64_t>(position);
}

}  // namespace tessaro::media
