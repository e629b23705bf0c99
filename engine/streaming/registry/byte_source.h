#pragma once
// The bytes of one streamed track, as the streaming bridge delivers them to the FFmpeg input.
#include <cstdint>

namespace tessaro::audio_engine::codec {

class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // The track's final size in bytes; it does not change while an input reads the source.
  virtual std::int64_t size() = 0;

  // Copies up to length bytes at offset into buffer: the count delivered (more than 0), 0 at the
  // end of the data, negative on failure. May deliver less than asked and may block; it runs on
  // whatever thread drives FFmpeg for the input.
  virtual std::int64_t readAt(std::int64_t offset, void* buffer, std::int64_t length) = 0;
};

}  // namespace tessaro::audio_engine::codec
