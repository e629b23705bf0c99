#pragma once
// What a warp or composite program reads of its preset's frame variables, copied while the frame
// is prepared so that drawing needs no equation state.
#include <array>

namespace tessaro::audio_engine::video::bc {

struct ShaderInputs {
  double decay = 0, bass = 0, mid = 0, treb = 0, bass_att = 0, mid_att = 0, treb_att = 0;
  double time = 0, frame = 0, fps = 0, wrap = 0;
  std::array<float, 4> rand_preset{};
  std::array<float, 4> rand_frame{};
  std::array<double, 32> q{};
};

}  // namespace tessaro::audio_engine::video::bc
