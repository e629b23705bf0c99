#pragma once
// How the host builds its renderer.
#include <cstddef>
#include <cstdint>

namespace tessaro::audio_engine::video::bc {

struct RendererOptions {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t meshWidth = 48;
  std::int32_t meshHeight = 36;
  double pixelRatio = 1;
  std::size_t poolWorkers = 3;
};

// The sizes the drawing parts copy at construction.
struct RendererSizes {
  double texsizeX = 0;
  double texsizeY = 0;
  std::int32_t meshWidth = 0;
  std::int32_t meshHeight = 0;
  double aspectx = 1;
  double aspecty = 1;
};

}  // namespace tessaro::audio_engine::video::bc
