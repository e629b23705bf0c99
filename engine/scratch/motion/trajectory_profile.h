#pragma once
// The professional scratch profile: one recorded hand stroke (forward to its peak and back) that
// every stroke of a professional pattern is bent into, and the render options it comes with.
#include <optional>

#include "engine/scratch/rendering/scratch_options.h"
#include "engine/scratch/motion/trajectory.h"

namespace tessaro::audio_engine::scratch {

struct TrajectoryProfile {
  // Times in seconds, positions in milliseconds of source.
  Trajectory trajectory;
  // Milliseconds of source per letter unit: seven letter units make one full template stroke.
  double letterStep = 0.0;
  // startOffset, fade, gain, kernel and lowPassHz of a professional render.
  ScratchOptions renderDefaults;
};

// Built on first use, then shared read-only.
const TrajectoryProfile& trajectoryProfile();
// (highest template position - first template position) / 7.
double templateLetterStep();
// The template's letter step for the professional profile (1), else the given step.
double letterStepFor(const std::optional<int>& profile, double step);

}  // namespace tessaro::audio_engine::scratch
