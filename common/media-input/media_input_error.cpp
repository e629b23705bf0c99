/*
 * Turns a failed stage into the exception's message, fixed at construction, with FFmpeg's own text
 * for the code added where the open itself failed.
 */
#include "common/media-input/media_input_error.h"

extern "C" {
#include <libavutil/error.h>
}

namespace tessaro::media {
namespace {

std::string describe(MediaInputError::Stage stage, int code) {
  switch (stage) {
    case MediaInputError::Stage::AllocateFormatContext: return "Could not allocate format context";
    case MediaInputError::Stage::AllocateIoBuffer: return "Could not allocate AVIO context buffer";
    case MediaInputError::Stage::AllocateIoContext: return "Could not allocate AVIO context";
    case MediaInputError::Stage::Open: break;
  }
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  // For a code it does not know, av_strerror still writes a generic text, so its result can go
  // unchecked.
  av_strerror(code, text, sizeof text);
  return std::string("Could not open input: ") + text;
}

}  // namespace

// The base is built before stage_ and code_, so describe must take the parameters, not the
// members.
MediaInputError::MediaInputError(Stage stage, int code)
    : std::runtime_error(describe(stage, code)), stage_(stage), code_(code) {}

}  // namespace tessaro::media
