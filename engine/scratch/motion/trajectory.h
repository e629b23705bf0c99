#pragma once
// The record's position over time as a smooth curve through points, with the loudness that
// follows its speed, an envelope and the spans during which the sound is off.
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace tessaro::audio_engine::scratch {

struct Trajectory {
  // (time in seconds, position in milliseconds of source), ascending in time.
  std::vector<std::pair<double, double>> points;
  // Speed at the first point, as a multiple of normal playback speed.
  std::optional<double> startSlope;
  // At or above speedFull times normal speed the sound is full; below it the loudness is
  // speedFloor + (1 - speedFloor) x (speed / speedFull) ^ speedCurve.
  double speedFull = 0.0;
  double speedCurve = 0.0;
  double speedFloor = 0.0;
  // (time, gain), ascending in time.
  std::vector<std::pair<double, double>> envelope;
  // (start, end) spans of silence, ascending and not overlapping.
  std::vector<std::pair<double, double>> mutes;

  // The first point with the highest position.
  std::size_t peakIndex() const;
  // The spline through the points at time t; curvatures from splineCurvatures.
  double positionAt(double t, const std::vector<double>& curvatures) const;
  // The same, starting the interval search at *hint and leaving the interval found there (for
  // times that move little from call to call).
  double positionAt(double t, const std::vector<double>& curvatures, std::size_t& hint) const;
  // The envelope's gain at time t, cosine-interpolated between its points (1 without points).
  double envelopeAt(double t) const;
  // 0 inside a muted span, rising to 1 over 1.5 ms around it (1 without spans).
  double muteAt(double t) const;
};

// One second derivative per point: the spline starts with startSlope (x 1000 ms per second) or
// its first chord's slope, and ends with its last chord's slope.
std::vector<double> splineCurvatures(const Trajectory& trajectory);

}  // namespace tessaro::audio_engine::scratch
