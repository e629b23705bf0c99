#pragma once
// The read position of the guarded FFmpeg input over a streamed track's bytes.
#include <cstdint>
#include <memory>

#include "common/media-input/byte_source.h"
#include "engine/streaming/registry/byte_source.h"

namespace tessaro::audio_engine::codec {

class SourceCursor : public media::ByteSource {
 public:
  // The size is taken once and stays fixed while the input is open.
  explicit SourceCursor(std::shared_ptr<codec::ByteSource> source);

  // A failed read of the source becomes AVERROR(EIO), its end AVERROR_EOF.
  int read(std::uint8_t* buffer, int size) override;
  // Never calls the source; a target outside 0 to the size fails with -1.
  std::int64_t seek(std::int64_t offset, int whence) override;

 private:
  std::shared_ptr<codec::ByteSource> source_;
  std::int64_t position_ = 0;
  std::int64_t size_ = 0;
};

}  // namespace tessaro::audio_engine::codec
