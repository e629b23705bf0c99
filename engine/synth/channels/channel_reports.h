#pragma once
// What the desk reports per block for the play code's telemetry.
#include <cstdint>
#include <vector>

namespace tessaro::audio_engine::synth {

struct ChannelReport {
  float mergePeakLeft = 0.0f;
  float mergePeakRight = 0.0f;
  std::vector<double> controls;  // control number, value, control number, value, ...
  double compressorReductionGain = 0.0;
  double compressorOutputGain = 0.0;
};

struct MasterReport {
  double peakLeft = 0.0;
  double peakRight = 0.0;
  std::vector<float> output;
  double limiterReductionGain = 0.0;
  double limiterOutputGain = 0.0;
  std::vector<double> controls;
  std::vector<ChannelReport> channels;
};

struct BlockReport {
  std::int64_t blockIndex = 0;
  double time = 0.0;
  // Filled by the caller.
  double callerA = 0.0;
  double callerB = 0.0;
  MasterReport master;
};

}  // namespace tessaro::audio_engine::synth
