#pragma once
// What startEncoder chooses: the file format and the encoder's settings.
#include <cstdint>

enum class EncoderFormat : std::int32_t { Flac = 0, Mp3 = 1, Aac = 2, Wav = 3, Ogg = 4 };

struct EncoderOptions {
  std::int32_t sampleRate = 44100;
  std::int32_t channels = 2;   // 1 or 2
  std::int32_t bitrate = 0;    // kbit/s for MP3 and AAC; 0 or less: the format's default
  std::int32_t quality = -1;   // VBR quality: MP3 0 to 9, Ogg Vorbis 0 to 10; negative: not given
  bool vbr = true;             // lets a given quality switch MP3 to VBR
  std::int32_t bitDepth = 16;  // FLAC and WAV
  bool extractAndDelete = false;
};
