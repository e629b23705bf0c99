#pragma once
#include <cstdint>
#include <vector>

namespace tessaro::audio_engine::video {

// A picture as RGBA bytes, rows from the top down, ready for glTexImage2D.
struct RgbaImage {
  std::int32_t width = 0;   // 1 to 32768
  std::int32_t height = 0;  // 1 to 32768
  std::vector<std::uint8_t> pixels;  // width * height * 4
};

}  // namespace tessaro::audio_engine::video
