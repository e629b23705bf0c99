/*
 * Gives the held file's two own error codes fixed texts and passes the rest to av_strerror, which
 * fills in a generic text for codes it doesn't know.
 */
#include "engine/codec/ffmpeg/av_error_text.h"

extern "C" {
#include <libavutil/error.h>
}

#include "common/media-input/held_file.h"

namespace tessaro::audio_engine::codec {

std::string avErrorText(int code) {
  if (code == media::kFileChanged) return "the file changed on disk while it was read";
  if (code == media::kFileLost) return "the file was moved, removed or replaced on disk while it was read";
  char text[64] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

}  // namespace tessaro::audio_engine::codec
