#pragma once
// The time-stretching kit's instance interface as the engine's élastique handler calls it: a
// factory that refuses what the kit refuses, pre-processing with the audio before a passage, the
// kit's delay, 512-frame ProcessData followed by the process steps it asks for, output fetches,
// pre-roll and block sizes, and the combined stretch-and-pitch setter. The kit is not available
// here; the instances this layer makes run over Rubber Band (see README.md).
#include <cstdint>
#include <memory>

namespace tessaro::platform::elastique {

// Results of the factory and of the calls that answer an error code.
enum ErrorCode : int {
  kOk = 0,
  kBadChannelCount = 1,
  kBadSampleRate = 2,
  kBadCore = 3,
  kBadArgument = 4,
  kStretcherFailed = 5,
  kFactorOutOfRange = 6,
};

enum class Core : std::int32_t {
  pro = 0,
  efficient = 1,
};

// Frames of one ProcessData call.
inline constexpr int kProcessDataFrames = 512;
inline constexpr int kMinChannels = 1;
inline constexpr int kMaxChannels = 48;
inline constexpr float kMinSampleRate = 8000.0f;
inline constexpr float kMaxSampleRate = 384000.0f;

class Instance {
 public:
  virtual ~Instance() = default;

  // Primes the stretcher with `frames` frames of the audio just before a passage; writes at most
  // `capacity` frames of what that already produced to `output` and returns how many it wrote.
  virtual int preProcess(const float* const* input, int frames, float* const* output, int capacity) = 0;
  // Output frames that come before the stretched pre-roll in the output.
  virtual int delay() const = 0;
  // Queues `frames` (1 to 512) input frames; the work is done by the process steps that follow.
  virtual int processData(const float* const* input, int frames) = 0;
  // How many process steps the last processData needs.
  virtual int processCallCount() const = 0;
  virtual int processStep() = 0;
  // Writes at most `capacity` output frames to `output`; returns the frames this fetch produced.
  virtual int fetchOutput(float* const* output, int capacity) = 0;
  // Input frames the kit wants before the first processData.
  virtual int preRollFrames() const = 0;
  // Frames of one output block: a fetch produces at most this many.
  virtual int blockFrames() const = 0;
  // Stretch factor (output duration per input duration) and pitch factor; the kit may adjust the
  // pitch to what it can do and says so through `pitch`.
  virtual int setStretchAndPitch(float stretch, float& pitch) = 0;
};

// Makes an instance for 1 to 48 channels at 8000 to 384000 Hz; `minCombinedFactor` is the lowest
// stretch x pitch the instance accepts. Returns kOk and the instance, or an error code and none.
int createInstance(std::unique_ptr<Instance>& instance, int channels, float sampleRate, Core core,
                   float minCombinedFactor);

}  // namespace tessaro::platform::elastique
