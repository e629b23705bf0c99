/*
 * Works out how many beats a pattern spans, the tempo it runs at and how long the output waits
 * before it starts. patternLeadIn draws on the other functions: it turns beats into seconds and
 * returns what the output has left over. Nothing is stored between calls.
 */
#include "engine/scratch/motion/scratch_timing.h"

#include <cmath>

#include "engine/core/math/js_number_conversions.h"
#include "engine/scratch/patterns/letter_pattern.h"

namespace tessaro::audio_engine::scratch {

double patternBeats(const Pattern& pattern, const std::optional<double>& beatLength) {
  const double length = beatLength && std::isfinite(*beatLength) && *beatLength > 0 ? *beatLength : 1.0;
  return jsmath::max(1, pattern.beatCount) * length;
}

double foldTempo(double tempo) {
  if (!std::isfinite(tempo) || !(tempo > 0)) return tempo;
  double best = tempo;
  // Both candidates come from the original tempo, so it moves by one octave at most: 170 becomes
  // 85, 300 becomes 150. 80 stays, because 160 is just as far from 120.
  for (const double candidate : {tempo * 0.5, tempo * 2}) {
    if (std::fabs(candidate - 120) < std::fabs(best - 120)) best = candidate;
  }
  return best;
}

bool isProfessional(const std::optional<int>& profile) { return profile && *profile == 1; }

double patternTempo(const std::optional<int>& profile, double tempo) {
  return isProfessional(profile) ? 120.0 : foldTempo(tempo);
}

bool isNaturalLength(const std::optional<double>& beatLength) {
  return beatLength && std::isfinite(*beatLength) && *beatLength > 0 &&
         std::fabs(*beatLength - kNaturalBeatLength) <= 1e-9;
}

double patternLeadIn(const Pattern& pattern, const ScratchOptions& options) {
  const double beats = patternBeats(pattern, options.beatLength);
  double length = beats * 60 / patternTempo(options.profile, options.tempo);
  // Taken before length is replaced below, so the default output follows the patternTempo length.
  const double output = options.duration ? *options.duration : jsmath::max(length, 0.5);
  if (options.holdPosition && !*options.holdPosition) return 0.0;
  if (isProfessional(options.profile)) {
    length = naturalDuration(pattern);
    const double musical = beats * 60 / foldTempo(options.tempo);
    if (!isNaturalLength(options.beatLength) && std::isfinite(musical) && musical > 0) length = musical;
  } else if (!(options.holdPosition && *options.holdPosition)) {
    return 0.0;
  }
  // An output of 3 s with a pattern of 2.4 s waits 0.6 s; a pattern longer than the output waits
  // 0.
  return options.placement && *options.placement == 1 ? jsmath::max(0, output - length) : 0.0;
}

}  // namespace tessaro::audio_engine::scratch
