#pragma once
// The bytes of a 16-bit PCM stereo WAV file: a 44-byte header and the interleaved frames.
#include <cstdint>
#include <vector>

class WavImage {
 public:
  // Frames whose data would not fit the 32-bit sizes of the RIFF header.
  static constexpr std::uint64_t kMaxFrames = (0xFFFFFFFFull - 36) / 4;

  // left and right hold `frames` samples each. Throws std::length_error beyond kMaxFrames.
  static std::vector<std::uint8_t> build(const std::vector<std::int16_t>& left, const std::vector<std::int16_t>& right,
                                         std::uint64_t frames, std::uint32_t sampleRate);
};
