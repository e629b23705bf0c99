#pragma once
// Every random number of a visualizer layer comes from one mulberry32 state, drawn in a fixed order,
// so that one seed and one input give the same pictures on every run.
#include <cstdint>

namespace tessaro::audio_engine::video::bc {

// Advances the state by one mulberry32 step and answers a number in [0, 1).
double nextRandom(std::uint32_t& state);

}  // namespace tessaro::audio_engine::video::bc
