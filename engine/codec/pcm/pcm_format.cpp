/*
 * Gives the width of one sample of one channel; callers multiply it by the channels to get a
 * frame, such as 6 bytes for 24-bit stereo.
 */
#include "engine/codec/pcm/pcm_format.h"

namespace tessaro::audio_engine::codec {

int pcmSampleBytes(PcmFormat format) noexcept {
  switch (format) {
    case PcmFormat::u8:
    case PcmFormat::s8: return 1;
    case PcmFormat::s16le:
    case PcmFormat::s16be: return 2;
    case PcmFormat::s24le:
    case PcmFormat::s24be: return 3;
    case PcmFormat::s32le:
    case PcmFormat::s32be:
    case PcmFormat::f32le:
    case PcmFormat::f32be: return 4;
    case PcmFormat::f64le:
    case PcmFormat::f64be: return 8;
  }
  return 0;
}

}  // namespace tessaro::audio_engine::codec
