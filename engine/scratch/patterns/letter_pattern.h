#pragma once
// A professional letter pattern: the strokes and runs of a pattern, each with its natural
// duration, timed into a duration and drawn as a trajectory in the template's shape.
#include <vector>

#include "engine/scratch/patterns/pattern.h"
#include "engine/scratch/motion/trajectory.h"
#include "engine/scratch/motion/trajectory_profile.h"

namespace tessaro::audio_engine::scratch {

struct StrokeItem {
  // A run or reverse segment; false for a stroke.
  bool free = false;
  // Letter units.
  double startPos = 0.0;
  double endPos = 0.0;
  // Natural duration in seconds.
  double weight = 0.0;
  std::vector<PatternSegment> segments;
  // Seconds within the letter pattern.
  double startTime = 0.0;
  double endTime = 0.0;
  // startPos / 7 and endPos / 7.
  double startUnits = 0.0;
  double endUnits = 0.0;
};

// Which half of the template a stroke follows.
enum class TemplateHalf { forward, reverse };

std::vector<StrokeItem> strokeItems(const Pattern& pattern);
double naturalDuration(const Pattern& pattern);
// Throws std::invalid_argument for a duration that is not positive, a pattern without strokes,
// or a target letter beyond Q.
Trajectory buildLetterPattern(const Pattern& pattern, double duration);
Trajectory buildTrajectory(const TrajectoryProfile& profile, const std::vector<StrokeItem>& items);
std::vector<std::pair<double, double>> mutedSpans(const std::vector<StrokeItem>& items);
// The time fraction of a template half at which it has covered `fraction` of its distance.
double timeAtFraction(TemplateHalf half, double fraction);

}  // namespace tessaro::audio_engine::scratch
