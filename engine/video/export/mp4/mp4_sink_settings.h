#pragma once
#include <cstdint>
#include <filesystem>

#include "engine/video/model/encoder_settings.h"

namespace tessaro::audio_engine::video {

struct Mp4SinkSettings {
  std::filesystem::path output;  // the target file
  EncoderSettings encoder;
  std::int32_t sampleRate = 44100;  // of the audio that writeAudio delivers
  std::filesystem::path tapDirectory;
  std::int32_t tapEvery = 0;  // tap every n-th frame; 0 taps none
};

}  // namespace tessaro::audio_engine::video
