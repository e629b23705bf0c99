#pragma once
// A source of the bytes of one media file that FFmpeg reads through custom I/O.
#include <cstdint>

namespace tessaro::media {

class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // Copies up to size bytes into buffer; returns the count, AVERROR_EOF at the end, or another
  // negative AVERROR code.
  virtual int read(std::uint8_t* buffer, int size) = 0;

  // whence is SEEK_SET, SEEK_CUR, SEEK_END or AVSEEK_SIZE; returns the new position (the size for
  // AVSEEK_SIZE), or a negative value when the position is out of range or unknown.
  virtual std::int64_t seek(std::int64_t offset, int whence) = 0;
};

}  // namespace tessaro::media
