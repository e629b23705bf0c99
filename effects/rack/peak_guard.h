#pragma once
// The rack's output guard: an instant-attack gain that keeps every sample within the ceiling, holds
// for 20 ms and releases with an 80 ms coefficient. Its status is published for other threads.
#include <atomic>
#include <cstdint>

namespace tso {

class PeakGuard {
 public:
  struct Status {
    std::atomic<float> lowestGain{1.0f};
    std::atomic<std::int32_t> engageCount{0};
    std::atomic<bool> active{false};
  };

  void prepare(double sampleRate, float ceilingDb);
  void setCeiling(float linear) { ceiling_ = linear; }
  // Back to unity without touching the published status's lowest gain and count.
  void release();
  void process(float* const* channels, int channelCount, int frames);
  const Status& status() const { return status_; }
  float gain() const { return gain_; }
  float ceiling() const { return ceiling_; }
  std::int32_t holdSamples() const { return holdSamples_; }

 private:
  Status status_;
  float ceiling_ = 1.0f;
  float gain_ = 1.0f;
  float releaseCoefficient_ = 0.999f;
  std::int32_t holdSamples_ = 960;
  std::int32_t holdCounter_ = 0;
};

}  // namespace tso
