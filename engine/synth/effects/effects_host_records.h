#pragma once
// The records that cross the effects host interface. Buffers are the caller's; no record owns one.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace tessaro::audio_engine::synth {

// The musical position of a block.
struct Transport {
  double tempo = 0.0;           // beats per minute
  double samplePosition = 0.0;  // frames
  double beatPosition = 0.0;    // beats
  double reserved[2] = {0.0, 0.0};
};

// One parameter change. The name always counts; the id only with hasParameterId (a built-in
// parameter carries its name as id), the plug-in id only with hasPluginId.
struct ParameterChange {
  std::string parameterId;
  std::string parameterName;
  std::string pluginId;
  double value = 0.0;
  bool hasParameterId = false;
  bool hasPluginId = false;
};

// One macro parameter of a multi-effect instance.
struct MultiEffectParameter {
  std::string id;
  double value = 0.0;
};

// One lane block to process in place.
struct LaneJob {
  std::int32_t lane = 0;
  float* left = nullptr;
  float* right = nullptr;
  std::int32_t frames = 0;
  Transport transport;
  // Changes held back that must be applied before the block, or none. The list is the caller's, as
  // the buffers are, and must last until the call that hands the job over has returned.
  const std::vector<ParameterChange>* parameters = nullptr;
};

// What the library reports for a processed lane block; an absent result is four quiet NaNs.
struct LaneResult {
  double limiterReductionGain = NAN;
  double trackCompressorReductionGain = NAN;
  double limiterOutputGain = NAN;
  double trackCompressorOutputGain = NAN;
};

struct LatencyInfo {
  double laneLatency = 0.0;   // frames: the latency of the lane that was initialised
  double mixerLatency = 0.0;  // frames: the latency the other lanes are compensated to
  bool valid = false;
};

struct QueuedBatchResult {
  std::vector<LaneResult> results;  // one per job, in job order
  double laneLatency = NAN;
  double mixerLatency = NAN;
  bool valid = false;  // false: no latency was recorded for the batch
};

struct LatencyResult {
  LaneResult result;
  std::int32_t latency = 0;  // frames
  bool hasLatency = false;
};

}  // namespace tessaro::audio_engine::synth
