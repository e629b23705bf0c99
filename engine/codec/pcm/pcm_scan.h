#pragma once
#include <cstdint>

#include "engine/codec/pcm/pcm_format.h"

namespace tessaro::audio_engine::codec {

// What the chunk scan of a WAV or AIFF file found.
struct PcmScan {
  PcmFormat format = PcmFormat::s16le;
  std::int32_t channels = 0;
  std::int64_t dataOffset = 0;
  std::int64_t dataLength = 0;
};

}  // namespace tessaro::audio_engine::codec
