/*
 * Turns a mix beat's stored length into a tempo: 0.5 s gives 120.
 */
#include "engine/video/model/export_spec.h"

#include <cmath>

#include "engine/core/math/checked_conversions.h"

namespace tessaro::audio_engine::video {

double ExportSpec::tempoAtBeat(double beat) const {
  // Flooring sends -0.5 to -1, which is refused; truncation would pick entry 0.
  const std::optional<std::int64_t> index = core::checkedCast<std::int64_t>(std::floor(beat));
  if (!index || *index < 0 || *index >= static_cast<std::int64_t>(beatSeconds.size())) return 0;
  const double seconds = beatSeconds[static_cast<std::size_t>(*index)];
  return seconds > 0 ? 60 / seconds : 0;
}

}  // namespace tessaro::audio_engine::video
