#pragma once
// A point of a beat at which the synth receives one lane's control updates, after the notes added
// before it; the update outputs are filled later by the control updates.
#include <cmath>
#include <cstdint>
#include <vector>

namespace tessaro::audio_engine::schedule {

struct LaneStep {
  // 17 the production-effects lane, 0 to 12 clip lanes, 13 the mix lane.
  std::int32_t lane = 0;
  // Render seconds that the step's control updates cover.
  double windowStart = 0;
  double windowEnd = 0;
  double timeOffset = 0;
  // Notes of the beat added before this step.
  std::uint64_t noteIndex = 0;
  // The beat rounded to 1/1000 for sounding lanes, NaN for the others.
  double beatPosition = NAN;

  // Control-update outputs.
  std::int32_t updateLane = 0;
  // Render seconds of the first block.
  double firstBlockTime = 0;
  std::int32_t blockCount = 0;
  // The controls that leave their default at some block, in order of first departure.
  std::vector<std::int32_t> updateControls;
  // Block-major: control k at block i is at k + i × updateControls.size(); NaN where at its default.
  std::vector<float> updateValues;
};

}  // namespace tessaro::audio_engine::schedule
