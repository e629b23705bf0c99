#include "beatport/tracks/audio/audio_job_gate.h"

AudioJobGate& AudioJobGate::instance() {
  static AudioJobGate gate;
  return gate;
}

void AudioJobGate::acquire() {
  std::unique_lock<std::mutex> hold(lock_);
  freed_.wait(hold, [this] { return running_ < kSlots; });
  ++running_;
}

void AudioJobGate::release() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    --running_;
  }
  freed_.notify_one();
}

std::int32_t AudioJobGate::running() {
  std::lock_guard<std::mutex> hold(lock_);
  return running_;
}
