#pragma once
// Control values over time: evaluation of automation point lists (linear segments with an optional
// bend, results rounded to millionths), the bend itself, and the small value formulas that the
// effect handlers share. Every function repeats the application's JavaScript arithmetic.
#include <span>

#include "engine/automation/kinds/params.h"
#include "engine/model/records/automation_record.h"

namespace tessaro::audio_engine::automation {

// The value at `time`: the fallback for an empty list, the first point's value before it, the last
// point's value after it, otherwise the segment's interpolation rounded to millionths. `strict`
// lets a point at exactly `time` begin the next segment, so that two points at one time jump.
double evaluatePoints(std::span<const model::AutomationPoint> points, double time, double fallback,
                      bool strict);

// The knee of a segment's bend: x in 0.1..0.9 from the skew, y in 0.25..0.75 from the slope.
double skewToKneeX(double skew);
double slopeToKneeY(double slope);
// A two-piece power curve from (0, 0) through the knee to (1, 1).
double shapeFraction(double t, double kneeX, double kneeY);
double shapeProgress(double t, double skew, double slope);

// The beat division (0.03125 .. 2 beats) of an index rounded and limited to 0..7; NaN for NaN.
double divisionForIndex(double x);

// Two levels in dB mixed as amplitudes: weight of `a`, 1 - weight of `b`.
double mixDecibels(double a, double weight, double b);

// The noise swoosh's level at progress x, from the "level" and "type" parameters.
double swooshLevel(const detail::Params& params, double x);

}  // namespace tessaro::audio_engine::automation
