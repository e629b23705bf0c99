#pragma once
// One drawn instance of a custom shape within its frame's arrays.
#include <array>
#include <cstdint>

namespace tessaro::audio_engine::video::bc {

struct ShapeBatch {
  double firstIndex = 0;
  double indexCount = 0;
  double borderFirst = 0;
  double borderCount = 0;
  std::uint8_t textured = 0, additive = 0, border = 0, thick = 0;
  std::array<float, 4> borderColor{};
};

}  // namespace tessaro::audio_engine::video::bc
