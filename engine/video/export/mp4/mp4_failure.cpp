/*
 * Turns a negative FFmpeg return code into an exception whose text names the step, the reason and
 * the code.
 */
#include "engine/video/export/mp4/mp4_failure.h"

#include "engine/codec/ffmpeg/av_error_text.h"

namespace tessaro::audio_engine::video {

void checkAv(int code, const char* label) {
  if (code >= 0) return;
  throw Mp4Failure(std::string(label) + ": " + codec::avErrorText(code) + " (code: " + std::to_string(code) + ")");
}

}  // namespace tessaro::audio_engine::video
