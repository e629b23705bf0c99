#pragma once
// The stem levels of a scratch read, the frames a span of seconds covers, and small value checks
// on scratch options.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "engine/scratch/audio/stem_gain.h"

namespace tessaro::audio_engine::scratch {

// The seven stem controls at one moment; -1 when a control has no value.
struct StemLevels {
  double vocals = -1.0;          // "virtual-stems-vocals"
  double drums = -1.0;           // "virtual-stems-drums"
  double bass = -1.0;            // "virtual-stems-bass"
  double melody = -1.0;          // "virtual-stems-melody"
  double vocalsHq = -1.0;        // "virtual-stems-vocals-hq"
  double instrumentalHq = -1.0;  // "virtual-stems-instrumental-hq"
  double stemsOn = -1.0;         // "virtual-stems-on"

  // The level left for the plain source.
  double trackShare() const;
};

// Nothing when the read takes the plain source unchanged; otherwise the stems to mix, in order
// (plain source, drums, bass, melody, vocals hq or vocals, instrumental hq). withoutPlain leaves
// the plain source's entry out.
std::optional<std::vector<render::StemGain>> stemLevelChanges(const StemLevels& start, const StemLevels& end,
                                                              bool withoutPlain);
// (first frame, frame count) of [start, end) seconds at a rate; always at least one frame.
std::pair<std::int64_t, std::int64_t> frameRange(double start, double end, double rate);
// jsmath::max(1, value).
double atLeastOne(double value);
// True when unset, not finite, not above 0, or exactly 1.
bool isUnitFactor(const std::optional<double>& beatLength);
std::optional<double> positiveOrNone(const std::optional<double>& value);

}  // namespace tessaro::audio_engine::scratch
