#pragma once
#include <array>
#include <cstdint>
#include <span>

namespace tessaro::audio_engine::video {

// A frame's audio values as the audio-driven layers read them. The views point into whoever made
// the record (the analyzer, or the FrameInputs copy that holds it). The sample views hold the
// current block's sample frames only.
struct FrameAudio {
  std::span<const float> spectrumLeft;   // 1024 display bar heights
  std::span<const float> spectrumRight;  // 1024 display bar heights
  std::span<const float> smoothedLeft;   // 1024: the smoothed spectrum before scaling
  std::span<const float> smoothedRight;  // 1024
  double level = 0;  // mean of the block's average and peak absolute sample over its first 2048 floats
  std::span<const float> samplesLeft;
  std::span<const float> samplesRight;
  std::array<std::uint8_t, 1024> timeBytesLeft{};  // the time-domain audio as bytes, 128 for silence
  std::array<std::uint8_t, 1024> timeBytesRight{};
};

}  // namespace tessaro::audio_engine::video
