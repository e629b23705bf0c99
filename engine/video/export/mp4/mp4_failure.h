#pragma once
// How the MP4 writer's FFmpeg and file failures travel inside it until an operation turns them into
// its false result.
#include <stdexcept>
#include <string>

namespace tessaro::audio_engine::video {

class Mp4Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// No video encoder or no AAC encoder opens; the caller reports a missing encoder on its own.
class NoEncoder : public Mp4Failure {
 public:
  using Mp4Failure::Mp4Failure;
};

// Nothing for a code of 0 or more; otherwise throws label + ": " + FFmpeg's text + " (code: N)".
void checkAv(int code, const char* label);

}  // namespace tessaro::audio_engine::video
