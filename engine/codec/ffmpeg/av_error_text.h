#pragma once
#include <string>

namespace tessaro::audio_engine::codec {

// FFmpeg's text for an error code, as av_strerror writes it into 64 bytes (at most 63 characters).
std::string avErrorText(int code);

}  // namespace tessaro::audio_engine::codec
