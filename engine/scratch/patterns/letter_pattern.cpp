/*
 * Bends a laid-out pattern into the shape of the recorded template stroke and times it to a
 * requested duration. buildLetterPattern takes the items from strokeItems, each with a natural
 * weight in seconds, and scales the weights to fill the duration. buildTrajectory then draws the
 * motion and mutedSpans finds the silences. Both read item times, and buildTrajectory also reads
 * the template units, so they must run after the timing loop that sets them. Item times come from
 * the weights, not from the segment times of the layout. Strokes follow one half of the template,
 * while runs and reverses are straight lines.
 */
#include "engine/scratch/patterns/letter_pattern.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "engine/core/math/js_number_conversions.h"
#include "engine/scratch/patterns/pattern_builder.h"

namespace tessaro::audio_engine::scratch {
namespace {

constexpr double kStrokeUnits = 7.0;
// Floor in seconds for the weight of a run, a reverse or a stroke right after one. A run laid out
// without options does not travel and would otherwise get no time at all.
constexpr double kMinWeight = 0.01;

struct Halves {
  std::size_t peak = 0;
  double base = 0.0;
  double peakPosition = 0.0;
  double span = 0.0;
  double forwardDuration = 0.0;
  double reverseDuration = 0.0;
};

Halves halvesOf(const Trajectory& pattern) {
  const std::size_t peak = pattern.peakIndex();
  // A peak at the first or last point leaves one half with a single point, and buildTrajectory
  // would then divide by a zero time span.
  if (pattern.points.empty() || peak == 0 || peak + 1 == pattern.points.size()) {
    throw std::invalid_argument("The trajectory profile needs forward and reverse templates");
  }
  Halves halves;
  halves.peak = peak;
  halves.base = pattern.points.front().second;
  halves.peakPosition = pattern.points[peak].second;
  halves.span = halves.peakPosition - halves.base;
  halves.forwardDuration = pattern.points[peak].first - pattern.points.front().first;
  halves.reverseDuration = pattern.points.back().first - pattern.points[peak].first;
  return halves;
}

// The points of one half of the template, in order.
std::vector<std::pair<double, double>> halfPoints(const Trajectory& pattern, std::size_t peak, TemplateHalf half) {
  if (half == TemplateHalf::forward) {
    // The peak point belongs to both halves, hence the + 1 here and the start at the peak below.
    return {pattern.points.begin(), pattern.points.begin() + static_cast<std::ptrdiff_t>(peak) + 1};
  }
  return {pattern.points.begin() + static_cast<std::ptrdiff_t>(peak), pattern.points.end()};
}

}  // namespace

std::vector<StrokeItem> strokeItems(const Pattern& pattern) {
  const TrajectoryProfile& profile = trajectoryProfile();
  const Halves halves = halvesOf(profile.trajectory);
  std::vector<StrokeItem> items;
  for (std::size_t i = 0; i < pattern.segments.size();) {
    const PatternSegment& segment = pattern.segments[i];
    StrokeItem item;
    if (segment.run || segment.reverse) {
      item.free = true;
      item.startPos = segment.startPos;
      item.endPos = segment.endPos;
      // Travel times letterStep is milliseconds of source, so dividing by 1000 gives the seconds
      // it takes at normal speed: 10 units at a letterStep of 20 weigh 0.2.
      item.weight = jsmath::max(std::fabs(segment.endPos - segment.startPos) * profile.letterStep / 1000, kMinWeight);
      item.segments = {segment};
      items.push_back(std::move(item));
      ++i;
      continue;
    }
    // A target segment outside every stroke (a pattern not laid out here) counts as a stroke alone.
    const Stroke* found = strokeOf(pattern, segment.index);
    const Stroke stroke = found != nullptr ? *found
                                           : Stroke{segment.index, segment.index, segment.startTime, segment.endTime,
                                                    segment.startPos, segment.endPos};
    item.startPos = stroke.startPos;
    item.endPos = stroke.endPos;
    // A stroke weighs a whole template half however far it goes, so a shorter distance means a
    // slower stroke, not a briefer one.
    item.weight = stroke.endPos >= stroke.startPos ? halves.forwardDuration : halves.reverseDuration;
    // After a run or reverse the weight does depend on distance: a stroke of 3.5 units weighs half
    // of its template half.
    if (!items.empty() && items.back().free) {
      item.weight = jsmath::max(item.weight * std::fabs(stroke.endPos - stroke.startPos) / kStrokeUnits, kMinWeight);
    }
    // The walk reaches a stroke at its first segment; the stroke's segments follow in order.
    std::size_t next = i;
    // Relies on segment indices rising along the vector, as layoutPattern numbers them.
    while (next < pattern.segments.size() && pattern.segments[next].index <= stroke.lastSegment) {
      item.segments.push_back(pattern.segments[next++]);
    }
    items.push_back(std::move(item));
    i = std::max(next, i + 1);
  }
  return items;
}

double naturalDuration(const Pattern& pattern) {
  double total = 0.0;
  for (const StrokeItem& item : strokeItems(pattern)) total += item.weight;
  return total;
}

// Walks the half's points until a pair encloses the target position, then interpolates the time
// between them. With times 0, 0.1, 0.2 and positions 0, 20, 100, a fraction of 0.6 means position
// 60, halfway through the second pair, and returns 0.75. A flat pair yields its start time.
double timeAtFraction(TemplateHalf half, double fraction) {
  const Trajectory& pattern = trajectoryProfile().trajectory;
  const std::vector<std::pair<double, double>> points = halfPoints(pattern, pattern.peakIndex(), half);
  const double p0 = points.front().second, pL = points.back().second;
  const double t0 = points.front().first, tL = points.back().first;
  const double target = p0 + (pL - p0) * fraction;
  for (std::size_t i = 1; i < points.size(); ++i) {
    const double a = points[i - 1].second, b = points[i].second;
    const bool brackets = half == TemplateHalf::forward ? (a <= target && target <= b) : (a >= target && target >= b);
    if (!brackets) continue;
    const double r = b == a ? 0.0 : (target - a) / (b - a);
    return (points[i - 1].first + (points[i].first - points[i - 1].first) * r - t0) / (tL - t0);
  }
  // Reached when no pair encloses the target, for instance when the fraction lies beyond the
  // positions of the half.
  return std::clamp(fraction, 0.0, 1.0);
}

Trajectory buildTrajectory(const TrajectoryProfile& profile, const std::vector<StrokeItem>& items) {
  const Trajectory& pattern = profile.trajectory;
  const Halves halves = halvesOf(pattern);
  Trajectory result;
  for (std::size_t k = 0; k < items.size(); ++k) {
    const StrokeItem& item = items[k];
    const double duration = item.endTime - item.startTime;
    if (item.free) {
      // One step per 10 ms, held between 8 and 64: 0.3 s gives 30 steps, 0.05 s gives 8. The clamp
      // lets NaN through, and converting NaN to int is undefined, so the next line replaces it.
      const double steps = std::clamp(jsmath::round(duration * 100), 8.0, 64.0);
      const auto n = static_cast<int>(std::isnan(steps) ? 8.0 : steps);
      // Later items skip their first point, because the item before has already placed one at that
      // time.
      for (int j = k == 0 ? 0 : 1; j <= n; ++j) {
        const double fraction = static_cast<double>(j) / n;
        // Unit 0 is the template's first position and unit 1 its peak, so letter position 14 lies
        // two spans above the base.
        result.points.emplace_back(item.startTime + duration * fraction,
                                   halves.base + halves.span * (item.startUnits + (item.endUnits - item.startUnits) * fraction));
      }
      continue;
    }
    const bool forward = item.endUnits >= item.startUnits;
    const auto half = halfPoints(pattern, halves.peak, forward ? TemplateHalf::forward : TemplateHalf::reverse);
    const double t0 = half.front().first, tL = half.back().first;
    for (std::size_t j = k == 0 ? 0 : 1; j < half.size(); ++j) {
      const auto& [tj, pj] = half[j];
      // Progress grows from 0 in both directions, counted from the base going forward and from the
      // peak going back; the sign of endUnits - startUnits then gives the direction.
      const double progress = forward ? (pj - halves.base) / halves.span : (halves.peakPosition - pj) / halves.span;
      result.points.emplace_back(item.startTime + duration * (tj - t0) / (tL - t0),
                                 halves.base + halves.span * (item.startUnits + (item.endUnits - item.startUnits) * progress));
    }
  }
  if (!items.empty() && items.front().endUnits > items.front().startUnits) {
    const StrokeItem& first = items.front();
    // A slope is distance over time, so it scales with the distance and inversely with the time:
    // half the distance in half the forward duration keeps the template's slope.
    result.startSlope = pattern.startSlope.value_or(0.0) * (first.endUnits - first.startUnits) * halves.forwardDuration /
                        (first.endTime - first.startTime);
  }
  result.speedFull = pattern.speedFull;
  result.speedCurve = pattern.speedCurve;
  result.speedFloor = pattern.speedFloor;
  const double duration = items.empty() ? 0.0 : items.back().endTime;
  const double templateEnd = pattern.points.back().first;
  // Stretches the envelope over the whole pattern, not over each stroke: with a template end of
  // 0.5 s and a duration of 1 s, a point at 0.1 moves to 0.2.
  for (const auto& [time, gain] : pattern.envelope) result.envelope.emplace_back(time * duration / templateEnd, gain);
  return result;
}

std::vector<std::pair<double, double>> mutedSpans(const std::vector<StrokeItem>& items) {
  std::vector<std::pair<double, double>> spans;
  for (const StrokeItem& item : items) {
    const double duration = item.endTime - item.startTime;
    if (item.free) {
      if (!item.segments.empty() && !item.segments.front().open) spans.emplace_back(item.startTime, item.endTime);
      continue;
    }
    const double delta = item.endPos - item.startPos;
    const TemplateHalf half = delta >= 0 ? TemplateHalf::forward : TemplateHalf::reverse;
    for (const PatternSegment& segment : item.segments) {
      if (segment.open) continue;
      // Segments are known by position, but the template's speed varies, so timeAtFraction turns
      // each share of the distance into a share of the time. A stroke that does not move has no
      // distance to divide by and uses 0 to 1.
      const double f0 = delta == 0 ? 0.0 : (segment.startPos - item.startPos) / delta;
      const double f1 = delta == 0 ? 1.0 : (segment.endPos - item.startPos) / delta;
      spans.emplace_back(item.startTime + timeAtFraction(half, f0) * duration,
                         item.startTime + timeAtFraction(half, f1) * duration);
    }
  }
  // Merging compares a span with the last merged one alone, so the spans must be in order of
  // start. Touching spans such as 0.1 to 0.2 and 0.2 to 0.3 become one, and empty ones are
  // dropped.
  std::stable_sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<double, double>> merged;
  for (const auto& span : spans) {
    if (!(span.second > span.first)) continue;
    if (!merged.empty() && span.first <= merged.back().second + 1e-9) {
      merged.back().second = std::max(merged.back().second, span.second);
    } else {
      merged.push_back(span);
    }
  }
  return merged;
}

Trajectory buildLetterPattern(const Pattern& pattern, double duration) {
  if (!std::isfinite(duration) || !(duration > 0)) {
    throw std::invalid_argument("Professional letter patterns require a positive duration");
  }
  std::vector<StrokeItem> items = strokeItems(pattern);
  if (items.empty()) throw std::invalid_argument("Professional letter patterns need at least one stroke");
  for (const PatternSegment& segment : pattern.segments) {
    // Runs and reverses may travel past 16, as their end is not a letter. The negated range also
    // rejects NaN.
    if (!segment.run && !segment.reverse && !(segment.endPos >= 0 && segment.endPos <= 16)) {
      throw std::invalid_argument("Professional patterns support target letters up to Q (uppercase A-Q or muted a-q)");
    }
  }
  double total = 0.0;
  for (const StrokeItem& item : items) total += item.weight;
  double t = 0.0;
  for (std::size_t k = 0; k < items.size(); ++k) {
    StrokeItem& item = items[k];
    item.startTime = t;
    // Weights 0.2, 0.1 and 0.1 in a duration of 2 give 1, 0.5 and 0.5 seconds. The last item ends
    // exactly at the duration, so rounding leaves no gap.
    item.endTime = k + 1 == items.size() ? duration : t + duration * item.weight / total;
    item.startUnits = item.startPos / kStrokeUnits;
    item.endUnits = item.endPos / kStrokeUnits;
    t = item.endTime;
  }
  Trajectory trajectory = buildTrajectory(trajectoryProfile(), items);
  trajectory.mutes = mutedSpans(items);
  return trajectory;
}

}  // namespace tessaro::audio_engine::scratch
