#pragma once
// The bytes of an in-memory audio file, read in place by FFmpeg through custom I/O. The reader points
// into the caller's buffer, which must stay alive and unchanged while the input is open.
#include <cstdint>

#include "common/media-input/byte_source.h"

class MemoryReader : public tessaro::media::ByteSource {
 public:
  MemoryReader(const std::uint8_t* start, std::uint64_t size) noexcept
      : start_(start), position_(start), remaining_(size), size_(size) {}

  int read(std::uint8_t* buffer, int wanted) override;
  std::int64_t seek(std::int64_t offset, int whence) override;

 private:
  const std::uint8_t* start_;
  const std::uint8_t* position_;
  std::uint64_t remaining_;
  std::uint64_t size_;
};
