/*
 * Turns beat times in seconds into a tempo, a list of beats and a tier. Gap filling and the grid
 * fit both measure intervals against their median, so a few missed or extra beats hardly shift the
 * unit. The fit gives the beats whole numbers and regresses time on number, which makes the slope
 * seconds per beat and keeps a gap from bending the line. If too few beats lie on that one line,
 * the same regression runs over a sliding window. Nothing is kept between calls, so the fit sees
 * filled gaps only when it is handed the filled list.
 */
#include "analysis/beatgrid/beat_grid_fit.h"

#include <algorithm>
#include <cmath>

namespace tessaro::inference::beatgrid {
namespace {

// Works on its own copy because nth_element reorders it. The list must not be empty; the callers
// make sure of at least one interval.
double median(std::vector<double> values) {
  const std::size_t middle = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle), values.end());
  if (values.size() % 2 == 1) return values[middle];
  const double upper = values[middle];
  // With an even count, nth_element has left the smaller half in front, so its maximum is the
  // lower middle value: {0.5, 0.9, 0.4, 0.6} gives 0.6 and 0.5, hence 0.55.
  return 0.5 * (upper + *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle)));
}

struct Line {
  double offset = 0.0;
  double slope = 0.0;
  double at(double x) const { return offset + slope * x; }
};

// Least squares through (numbers[i], beats[i]) for i in [first, last).
Line fitLine(const std::vector<double>& numbers, const std::vector<double>& beats, std::size_t first, std::size_t last) {
  const double n = static_cast<double>(last - first);
  double meanX = 0.0, meanY = 0.0;
  for (std::size_t i = first; i < last; ++i) {
    meanX += numbers[i];
    meanY += beats[i];
  }
  meanX /= n;
  meanY /= n;
  double sxx = 0.0, sxy = 0.0;
  for (std::size_t i = first; i < last; ++i) {
    sxx += (numbers[i] - meanX) * (numbers[i] - meanX);
    sxy += (numbers[i] - meanX) * (beats[i] - meanY);
  }
  Line line;
  // sxx is zero when all x are equal, as with a single point; the line is then flat through the
  // mean.
  line.slope = sxx > 0.0 ? sxy / sxx : 0.0;
  line.offset = meanY - line.slope * meanX;
  return line;
}

}  // namespace

std::vector<double> fillBeatGaps(std::vector<double> beats, double gapMinRatio, double gapMaxRatio) {
  if (beats.size() < 3) return beats;
  std::vector<double> intervals;
  for (std::size_t i = 1; i < beats.size(); ++i) intervals.push_back(beats[i] - beats[i - 1]);
  const double typical = median(intervals);
  // Written as a negation so that a NaN median also leaves the beats untouched.
  if (!(typical > 0.0)) return beats;
  std::vector<double> filled{beats.front()};
  for (std::size_t i = 1; i < beats.size(); ++i) {
    const double gap = beats[i] - beats[i - 1];
    // At a median of 0.5 s and ratios 1.7 and 2.3, a gap of 0.85 to 1.15 s gets one beat; a gap of
    // 1.5 s stays open.
    if (gap >= gapMinRatio * typical && gap <= gapMaxRatio * typical) filled.push_back(0.5 * (beats[i - 1] + beats[i]));
    filled.push_back(beats[i]);
  }
  return filled;
}

BeatGrid fitBeatGrid(const std::vector<double>& beats, const BeatgridParams& params) {
  BeatGrid grid;
  grid.beats = beats;
  grid.tier = "variable";
  if (!beats.empty()) grid.firstBeat = beats.front();
  if (beats.size() < 2) return grid;

  std::vector<double> intervals;
  for (std::size_t i = 1; i < beats.size(); ++i) intervals.push_back(beats[i] - beats[i - 1]);
  const double typical = median(intervals);
  if (!(typical > 0.0)) return grid;  // most beats at one time: no tempo
  std::vector<double> numbers{0.0};
  std::vector<double> perBeat;
  for (std::size_t i = 1; i < beats.size(); ++i) {
    // A gap of 1.02 s at a median of 0.5 s counts as 2 steps of 0.51 s. The minimum of 1 keeps the
    // numbers strictly rising and the division below defined.
    const double steps = std::max(1.0, std::round(intervals[i - 1] / typical));
    numbers.push_back(numbers.back() + steps);
    perBeat.push_back(intervals[i - 1] / steps);
  }
  const std::size_t count = beats.size();
  const Line line = fitLine(numbers, beats, 0, count);
  std::size_t onGrid = 0;
  double deviation = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    const double distance = std::abs(beats[i] - line.at(numbers[i]));
    if (distance <= params.gridToleranceMs / 1000.0) ++onGrid;
    deviation = std::max(deviation, distance);
  }
  const double required = params.linearFitFraction * static_cast<double>(count);
  // The positive slope is needed for the division that gives the tempo.
  if (static_cast<double>(onGrid) >= required && line.slope > 0.0) {
    grid.bpm = 60.0 / line.slope;
    if (deviation <= params.pureLinearMaxDeviationMs / 1000.0) {
      grid.tier = "pure-linear";
      // One beat per whole number replaces the measured ones, so beats numbered 0, 1, 2, 4 come
      // back as five.
      grid.beats.clear();
      // The line may start a few milliseconds before zero.
      for (double k = 0.0; k <= numbers.back(); k += 1.0) grid.beats.push_back(std::max(0.0, line.at(k)));
      grid.firstBeat = grid.beats.front();
    } else {
      grid.tier = "near-linear";
    }
    return grid;
  }

  // Taken per step rather than per interval, so that a gap spanning several beats does not count
  // as a slow one.
  const double typicalPerBeat = median(perBeat);
  grid.bpm = typicalPerBeat > 0.0 ? 60.0 / typicalPerBeat : 0.0;
  const std::size_t window = std::min(count, static_cast<std::size_t>(std::max(3, params.narrowFitBeats)));
  std::size_t onLocalGrid = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // Near the ends the window shifts instead of shrinking: with 100 beats and a window of 16,
    // beat 0 uses 0 to 15, beat 50 uses 42 to 57 and beat 99 uses 84 to 99. Testing i first avoids
    // unsigned wrap-around.
    const std::size_t first = std::min(i >= window / 2 ? i - window / 2 : 0, count - window);
    const Line local = fitLine(numbers, beats, first, first + window);
    if (std::abs(beats[i] - local.at(numbers[i])) <= params.localToleranceSec) ++onLocalGrid;
  }
  if (static_cast<double>(onLocalGrid) >= required) grid.tier = "steady-drift";
  return grid;
}

}  // namespace tessaro::inference::beatgrid
