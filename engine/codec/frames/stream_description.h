#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tessaro::audio_engine::codec {

// The best audio stream's codec parameters as a frame table keeps them.
struct StreamDescription {
  std::string codecName;
  std::int64_t codecId = 0;
  std::int32_t sampleRate = 0;
  std::int32_t channels = 0;
  std::int64_t bitRate = 0;
  std::int32_t frameSize = 0;  // samples per frame as the container declares it
  std::uint64_t channelMask = 0;
  std::int32_t sampleFormat = 8;  // FFmpeg's number; a stream that declares none is kept as planar float
  std::vector<std::uint8_t> extradata;
  // The stream's time base, kept as denominator, denominator, numerator.
  std::int32_t timeBaseDenominator = 0;
  std::int32_t timeBaseDenominatorAgain = 0;
  std::int32_t timeBaseNumerator = 0;
  std::int32_t streamIndex = 0;
  // The codec is not one whose frame boundaries and priming are well known.
  bool uncertainCodec = true;

  bool operator==(const StreamDescription&) const = default;
};

}  // namespace tessaro::audio_engine::codec
