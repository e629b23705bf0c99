#pragma once
// The composite pass's own frame variables, copied while the frame is prepared.
#include <array>

namespace tessaro::audio_engine::video::bc {

struct CompValues {
  double gammaadj = 0, echo_zoom = 0, echo_alpha = 0, echo_orient = 0, invert = 0, brighten = 0, darken = 0;
  double solarize = 0, fshader = 0;
  std::array<float, 4> hueSeeds{};
};

}  // namespace tessaro::audio_engine::video::bc
