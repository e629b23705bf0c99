#pragma once
// Holds the rack an audio thread plays and lets another thread hand it a new one at any time: the
// audio thread takes the new rack at the start of its next processing call and cross-fades linearly
// from the old rack's output to the new one's over 20 ms. Racks it is done with are parked in retire
// slots for a non-real-time thread to delete, so the audio thread never allocates, frees or waits.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "effects/rack/rack.h"

namespace tso {

class RackCrossfader {
 public:
  static constexpr int kRetireSlots = 16;

  RackCrossfader() = default;
  RackCrossfader(const RackCrossfader&) = delete;
  RackCrossfader& operator=(const RackCrossfader&) = delete;
  ~RackCrossfader();

  // Any thread, any time: a prepared rack; one still pending is deleted at once.
  void post(std::unique_ptr<Rack> rack);
  // Not concurrent with process: makes the rack current without a fade.
  void setRack(std::unique_ptr<Rack> rack);
  // Not concurrent with process.
  void prepare(double sampleRate, int maxBlock);
  // The audio thread.
  void process(float* const* channels, int channelCount, int frameCount, const Transport& transport);
  // Deletes every retired rack; returns how many. Any non-real-time thread, also during process.
  int collect();

  Rack* current() const { return current_; }
  int fadeLength() const { return fadeLength_; }

 private:
  void housekeeping();
  bool retire(Rack* rack);

  std::atomic<Rack*> pending_{nullptr};
  std::array<std::atomic<Rack*>, kRetireSlots> retired_{};
  Rack* current_ = nullptr;
  Rack* previous_ = nullptr;
  std::int32_t fadePosition_ = 0;
  std::int32_t fadeLength_ = 960;
  double sampleRate_ = 48000.0;
  std::int32_t maxBlock_ = 512;
  std::vector<float> scratch_[2];
};

}  // namespace tso
