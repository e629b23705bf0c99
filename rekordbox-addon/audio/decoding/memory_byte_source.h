#pragma once
#include <cstdint>
#include <span>

#include "common/media-input/byte_source.h"

namespace tessaro::exporter::rekordbox {

// The bytes of a file held in memory, read in place; they must outlive the input.
class MemoryByteSource : public media::ByteSource {
 public:
  explicit MemoryByteSource(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}

  int read(std::uint8_t* buffer, int size) override;
  std::int64_t seek(std::int64_t offset, int whence) override;

 private:
  std::span<const std::uint8_t> bytes_;
  std::int64_t position_ = 0;
};

}  // namespace tessaro::exporter::rekordbox
