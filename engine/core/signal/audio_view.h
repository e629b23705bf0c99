#pragma once
// The audio view of a stereo track, from which the application draws its waveform: per frame of
// samples each channel's mean power, mean, RMS of the sample-to-sample difference and peak; a
// compressed form of four 16-bit values per group of frames; and a gain that brings the loudest
// sample to full scale (at most 16).
#include <cstdint>
#include <vector>

namespace tessaro::audio_engine::core {

// A view frame is four floats: meanSquare, mean, diffRms, peak.
inline constexpr int kViewFrameFloats = 4;
inline constexpr std::uint16_t kCompressedViewMarker = 0xFFFF;

struct AudioView {
  std::vector<float> audioView;                   // left frames, then right frames
  std::vector<std::uint16_t> compressedAudioView;  // the marker, then leftDiffRms, rightDiffRms, power, peak per point
  double autoGain = 1.0;
};

// For a mono track pass the same channel twice. Throws std::invalid_argument when the frame length
// or the frames per point is 0 or less.
AudioView computeAudioView(const float* left, const float* right, std::int32_t count, std::int32_t frameLength,
                           std::int32_t framesPerPoint);

// Fills output, ceil(count / hop) frames, with the frames of one channel over a sliding window.
// Throws std::invalid_argument when hop or window is 0 or less.
void computeViewFrames(const float* samples, std::int32_t count, std::int32_t hop, std::int32_t window,
                       float* output);

// Packs the frames of both channels (8 floats per frame position, left frames first) into points of
// framesPerPoint frames on the scale 65535 = 1.0, saturating at 65535. Returns the values written.
// Throws std::invalid_argument when framesPerPoint is 0 or less.
std::int64_t compressViewFrames(const float* frames, std::int64_t totalFloats, std::int32_t framesPerPoint,
                                std::uint16_t* output, std::int64_t capacity);

}  // namespace tessaro::audio_engine::core
