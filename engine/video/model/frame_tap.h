#pragma once
#include <cstdint>
#include <filesystem>

namespace tessaro::audio_engine::video {

// The MP4 writer also writes every frame whose index is a multiple of every into directory.
struct FrameTap {
  std::filesystem::path directory;
  std::int32_t every = 1;
};

}  // namespace tessaro::audio_engine::video
