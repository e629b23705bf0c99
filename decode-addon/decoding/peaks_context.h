#pragma once
// The overview peaks of a track: its duration cut into equal slices, each the mean absolute sample of
// the mono mix in that slice. The sparse mode decodes short runs of packets between skipped ones,
// sized so that every slice still receives samples.
#include <cstdint>
#include <string>
#include <vector>

#include "decode-addon/decoding/audio_base.h"

struct WaveformPeaks {
  std::vector<float> peaks;
  double duration = 0;
  int sampleRate = 0;
};

class PeaksContext : public AudioBase {
 public:
  explicit PeaksContext(const std::string& path) : AudioBase(path, 1) {}
  explicit PeaksContext(const std::vector<std::uint8_t>& bytes) : AudioBase(bytes, 1) {}

  WaveformPeaks compute(int peakCount, bool sparse);
};
