/*
 * Steps a wrapping 32-bit counter and scrambles its bits into a fraction.
 */
#include "engine/video/model/js_random.h"

namespace tessaro::audio_engine::video {

double mulberry32(std::uint32_t& state) {
  state += 0x6D2B79F5u;
  std::uint32_t t = state;
  t = (t ^ (t >> 15)) * (t | 1u);
  t ^= t + (t ^ (t >> 7)) * (t | 61u);
  // Even the largest t, 4294967295, gives less than 1.
  return static_cast<double>(t ^ (t >> 14)) / 4294967296.0;
}

}  // namespace tessaro::audio_engine::video
