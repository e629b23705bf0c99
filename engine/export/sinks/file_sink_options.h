#pragma once
#include <cstdint>
#include <filesystem>

namespace tessaro::audio_engine::exporter {

struct FileSinkOptions {
  std::filesystem::path path;  // the target file
  std::int32_t format = 0;     // 0 wav, 1 flac, 2 mp3 (any other value: wav)
  std::int32_t bitDepth = 16;  // wav and flac
  std::int32_t bitrate = 320;  // kbit/s, mp3
};

}  // namespace tessaro::audio_engine::exporter
