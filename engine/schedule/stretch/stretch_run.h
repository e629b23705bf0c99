#pragma once
// Consecutive clip beats served by one uninterrupted stretcher pass.
#include <cstdint>

namespace tessaro::audio_engine::schedule {

struct StretchRun {
  std::int32_t first = 0;
  std::int32_t last = 0;
  // -1, or for the second half of a run split for a midway start the first beat before the split.
  std::int32_t origin = -1;

  bool operator==(const StretchRun&) const = default;
};

}  // namespace tessaro::audio_engine::schedule
