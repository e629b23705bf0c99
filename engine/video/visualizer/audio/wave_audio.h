#pragma once
// The audio a custom wave reads in one frame: the two time arrays, and the analysis for the
// channel spectra it may ask for.
#include <cstdint>
#include <span>

#include "engine/video/visualizer/audio/audio_analysis.h"

namespace tessaro::audio_engine::video::bc {

struct WaveAudio {
  std::span<const std::int8_t> timeArrayL;
  std::span<const std::int8_t> timeArrayR;
  AudioAnalysis* analysis = nullptr;
};

}  // namespace tessaro::audio_engine::video::bc
