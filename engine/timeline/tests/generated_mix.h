#pragma once
// A generated mix of realistic size for benchmarks and whole-timeline tests: tracks at varied
// tempos, some with tempo changes in their audio, beat grids with small timing wobble and mix maps,
// a transition after every track but the last (fades, beat repeats, cue starts, scratches, tempo
// factors, tempos that do not sync), track effects and jingles tied to the tracks.
#include <cstdint>

#include "engine/timeline/tests/project_records.h"

namespace tessaro::audio_engine::timeline::fixtures {

struct MixShape {
  std::int32_t tracks = 40;
  double minutes = 120.0;
  std::int32_t jingles = 8;
  std::uint32_t seed = 1;
};

ProjectRecords generateMix(const MixShape& shape = {});

}  // namespace tessaro::audio_engine::timeline::fixtures
