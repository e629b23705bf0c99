#pragma once
// The export's random numbers, drawn as the application's JavaScript draws them: mulberry32 steps
// of one unsigned 32-bit state.
#include <cstdint>

namespace tessaro::audio_engine::video {

// One mulberry32 step: advances the state and answers a value in [0, 1).
double mulberry32(std::uint32_t& state);

// Shared by the particles and the compositor's glitch transition, so their draws interleave in
// drawing order.
class JsRandom {
 public:
  explicit JsRandom(std::uint32_t seed) : state_(seed) {}

  double next() { return mulberry32(state_); }
  std::uint32_t& state() { return state_; }

 private:
  std::uint32_t state_;
};

}  // namespace tessaro::audio_engine::video
