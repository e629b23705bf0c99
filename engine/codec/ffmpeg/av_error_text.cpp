#include "engine/codec/ffmpeg/av_error_text.h"

extern "C" {
#include <libavutil/error.h>
}

namespace tessaro::audio_engine::codec {

std::string avErrorText(int code) {
  char text[64] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

}  // namespace tessaro::audio_engine::codec
