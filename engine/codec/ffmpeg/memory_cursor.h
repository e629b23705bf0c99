#pragma once
// Walks FFmpeg's reads over bytes that the caller holds in memory; nothing is copied or owned.
#include <cstdint>

#include "common/media-input/byte_source.h"

namespace tessaro::audio_engine::codec {

class MemoryCursor : public media::ByteSource {
 public:
  MemoryCursor(const std::uint8_t* bytes, std::int64_t length) noexcept : bytes_(bytes), length_(length) {}

  // AVERROR_EOF at or past the end.
  int read(std::uint8_t* buffer, int size) override;
  // A target outside 0 to the length fails with -1; the length itself is allowed.
  std::int64_t seek(std::int64_t offset, int whence) override;

 private:
  const std::uint8_t* bytes_;
  std::int64_t length_;
  std::int64_t position_ = 0;
};

}  // namespace tessaro::audio_engine::codec
