/*
 * Supplies one built-in trajectory with its render defaults, and a letter step derived from the
 * height of its curve. The profile is built on the first call to trajectoryProfile and shared
 * read-only afterwards; letterStepFor chooses between its step and the caller's.
 */
#include "engine/scratch/motion/trajectory_profile.h"

#include <algorithm>

namespace tessaro::audio_engine::scratch {
namespace {

TrajectoryProfile makeProfile() {
  TrajectoryProfile profile;
  Trajectory& t = profile.trajectory;
  // The motion starts and ends at 2.386 and peaks at 219.1946, so the record returns to where it
  // began. Times must stay strictly ascending for the spline.
  t.points = {{0.0, 2.386},           {0.01, 8.53425},        {0.02, 14.722},         {0.027007, 19.27515},
              {0.034989, 27.39535},   {0.042971, 36.045675},  {0.050952, 46.908725},  {0.058934, 59.0385},
              {0.066916, 76.459},     {0.08288, 112.976},     {0.098844, 147.258},    {0.114807, 178.0481},
              {0.130771, 199.4794},   {0.146735, 214.3456},   {0.162698, 217.4785},   {0.178662, 218.9351},
              {0.182653, 219.1946},   {0.186644, 218.4762},   {0.198617, 211.7116},   {0.21458, 198.3619},
              {0.230544, 178.4472},   {0.246508, 152.2467},   {0.262472, 120.459},    {0.278435, 84.4807},
              {0.294399, 48.0834},    {0.310363, 25.0957},    {0.326327, 11.4667},    {0.344739, 2.386}};
  t.startSlope = 0.625;
  t.speedFull = 2.0;
  t.speedCurve = 0.5;
  t.speedFloor = 0.1;
  // Gains rise above 1, up to 3.52 at 0.035 s. The last is 1, which envelopeAt holds from 0.08 s
  // on.
  t.envelope = {{0.0, 0.25},  {0.01, 0.3},   {0.02, 0.72},  {0.03, 2.41},  {0.035, 3.52}, {0.04, 3.12},
                {0.045, 1.76}, {0.05, 1.1},   {0.055, 0.95}, {0.06, 0.89},  {0.07, 0.98},  {0.08, 1.0}};
  double highest = t.points.front().second;
  for (const auto& point : t.points) highest = std::max(highest, point.second);
  // A seventh of the rise from the first point to the peak: (219.1946 - 2.386) / 7, about 30.97.
  profile.letterStep = (highest - t.points.front().second) / 7;
  profile.renderDefaults.startOffset = 8.0;
  profile.renderDefaults.fade = 1.5;
  profile.renderDefaults.gain = 1.45;
  profile.renderDefaults.kernel = 2;
  profile.renderDefaults.lowPassHz = 10000.0;
  return profile;
}

}  // namespace

const TrajectoryProfile& trajectoryProfile() {
  // Initialisation of a local static happens once even with several threads calling, and the
  // returned reference does not dangle between calls.
  static const TrajectoryProfile profile = makeProfile();
  return profile;
}

double templateLetterStep() { return trajectoryProfile().letterStep; }

double letterStepFor(const std::optional<int>& profile, double step) {
  // An unset profile keeps the caller's step.
  return profile && *profile == 1 ? templateLetterStep() : step;
}

}  // namespace tessaro::audio_engine::scratch
