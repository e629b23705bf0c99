#pragma once
// Preview mode plays a long stretch of one source only briefly: on the last beat of each group of 8
// where a single source sounds, far enough from that source's end, the play skips ahead by whole
// groups of 8 beats, keeping the last 4 or more beats before the end.
#include <cstdint>
#include <optional>

#include "engine/schedule/export_schedule.h"

namespace tessaro::audio_engine::engine {

// A skip suggested while posting a beat: the plan beat it was suggested at and the mix beat to go to.
struct PreviewSkip {
  std::uint64_t index = 0;
  double target = 0.0;
};

// The skip that plan beat `index` suggests, if any.
std::optional<PreviewSkip> previewSkipAt(const schedule::ExportSchedule& plan, std::uint64_t index);

}  // namespace tessaro::audio_engine::engine
