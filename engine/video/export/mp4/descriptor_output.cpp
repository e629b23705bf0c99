/*
 * Gives FFmpeg a writable AVIOContext whose callbacks write and seek on a file descriptor. The
 * context keeps a pointer to fd_, not the number, so it must not outlive this object. Whichever of
 * close and the destructor frees the context leaves context_ null.
 */
#include "engine/video/export/mp4/descriptor_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include "engine/video/export/mp4/mp4_failure.h"

namespace tessaro::audio_engine::video {
namespace {

constexpr int kBufferBytes = 1 << 16;

int writeAll(void* opaque, std::uint8_t* bytes, int count) {
  const int fd = *static_cast<const int*>(opaque);
  int done = 0;
  while (done < count) {
    // write may take only part: of 65536 bytes, 40000 written leave 25536 for the next round.
    const ssize_t written = ::write(fd, bytes + done, static_cast<std::size_t>(count - done));
    if (written < 0) {
      if (errno == EINTR) continue;
      return AVERROR(errno);
    }
    done += static_cast<int>(written);
  }
  return done;
}

std::int64_t seekTo(void* opaque, std::int64_t offset, int whence) {
  const int fd = *static_cast<const int*>(opaque);
  // A size query is answered from fstat and leaves the file position alone.
  if ((whence & AVSEEK_SIZE) != 0) {
    struct stat file {};
    return ::fstat(fd, &file) == 0 ? static_cast<std::int64_t>(file.st_size) : AVERROR(errno);
  }
  const off_t at = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : static_cast<std::int64_t>(at);
}

}  // namespace

DescriptorOutput::DescriptorOutput(int fd) : fd_(fd) {
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
  if (buffer == nullptr) throw Mp4Failure("out of memory");
  context_ = avio_alloc_context(buffer, kBufferBytes, 1, &fd_, nullptr, &writeAll, &seekTo);
  if (context_ == nullptr) {
    av_free(buffer);
    throw Mp4Failure("out of memory");
  }
}

DescriptorOutput::~DescriptorOutput() {
  if (context_ == nullptr) return;
  // avio_context_free leaves the buffer to its caller, and FFmpeg may have replaced the one first
  // allocated, so it is freed through the context.
  av_freep(&context_->buffer);
  avio_context_free(&context_);
}

int DescriptorOutput::close() {
  if (context_ == nullptr) return 0;
  avio_flush(context_);
  // Read after the flush, which can fail itself, and before the context is gone.
  const int error = context_->error;
  av_freep(&context_->buffer);
  avio_context_free(&context_);
  return error;
}

}  // namespace tessaro::audio_engine::video
