#pragma once
#include <vector>

namespace tessaro::audio_engine::video {

// One pushed block of the export's audio: the beat it starts at and its interleaved stereo samples.
struct AudioBlock {
  double beat = 0;
  std::vector<float> samples;
};

}  // namespace tessaro::audio_engine::video
