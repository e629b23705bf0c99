#pragma once
// Decoding of an audio file's reader into two channels at the lane rate of 44100 Hz: read directly
// when the file has that rate, otherwise low-pass filtered and Lagrange-interpolated.
#include <cstdint>
#include <optional>

#include <juce_audio_formats/juce_audio_formats.h>

#include "effects/foundation/audio_input/readable_audio_frames.h"

namespace tessaro {

constexpr double kLaneSampleRate = 44100.0;

// The longest decode, in samples per channel at the lane rate: three hours. A header may claim any
// length or rate; a decode that would produce more is refused instead of filling gigabytes.
constexpr std::int64_t kMaxDecodedSamples = 3LL * 3600 * 44100;
// The most samples per channel read at the file's own rate before resampling (room for a file
// at twice the lane rate and more for the longest decode).
constexpr std::int64_t kMaxSourceSamples = 2 * kMaxDecodedSamples;

// The counts of one decode, worked out before anything is allocated.
struct LaneRateDecodePlan {
  bool direct = true;        // the file has the lane rate: no resampling
  double ratio = 1.0;        // the file's rate / the lane rate
  std::int64_t sourceStart = 0;
  int numIn = 0;             // samples per channel read from the file
  int numSamples = 0;        // samples per channel produced
};

// startSample and length count samples at 44100 Hz. A start at or past the end gives two empty
// channels; no count is ever negative or beyond the 32-bit range of a buffer. sourceBytes, the size
// of the encoded input, bounds the length that a header may claim. No plan (nullopt) when the
// decode would exceed kMaxDecodedSamples or kMaxSourceSamples, or the frames cannot be read.
std::optional<LaneRateDecodePlan> planLaneRateDecode(const juce::AudioFormatReader& reader, std::int64_t startSample,
                                                     std::optional<std::int64_t> length, std::int64_t sourceBytes);

// Samples per channel read from the file at a time while its channels are resampled.
constexpr int kDecodeChunkFrames = 1 << 16;

// The decode of planLaneRateDecode's plan; nullopt when it refuses. A file read at another rate is
// read in pieces of chunkFrames, each channel resampled on its own thread as the pieces arrive,
// with the same result as in one piece.
std::optional<juce::AudioBuffer<float>> decodeAtLaneRate(juce::AudioFormatReader& reader, std::int64_t startSample,
                                                         std::optional<std::int64_t> length, std::int64_t sourceBytes,
                                                         int chunkFrames = kDecodeChunkFrames);

}  // namespace tessaro
