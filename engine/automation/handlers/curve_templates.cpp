/*
 * Builds automation curves as point lists with times in beats from the effect's start. Each
 * function finds the beat of the change and then orders the points by side: with fades and swaps
 * the own side leaves v for the level, and the other side goes from the level to v. Two points at
 * one time make a jump, two at different times a ramp.
 */
#include "engine/automation/handlers/curve_templates.h"

#include <cmath>
#include <limits>

#include "engine/automation/kinds/effect_params.h"
#include "engine/core/math/js_number_conversions.h"
#include "engine/timeline/clips/clip_timeline.h"
#include "engine/timeline/effects/effect_entry.h"

namespace tessaro::audio_engine::automation::detail {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

model::AutomationPoint point(double time, double value) { return {time, value, 0, 0, 0}; }

}  // namespace

PointList fadeCurve(const AutoEffect& owner, const Params& params, double v, double length) {
  const std::optional<double> typeRow = params.get("type");
  const std::int32_t type = typeRow ? jsmath::toInt32(*typeRow) : std::numeric_limits<std::int32_t>::min();
  const double g = beatsOfType(params);
  double e = jsmath::round(params.getOr("effectCenter", kNaN) * length);
  // An absent type also lands here, as it was set to the smallest integer; types above 5 keep the
  // rounded effectCenter.
  if (type < 2) {
    e = length * 0.5;
  } else if (type <= 3) {
    e = g;
  } else if (type <= 5) {
    e = length;
  }
  const double level = levelOf(owner, params);
  // The ramp takes g beats and ends at e, but never starts before 0: type 1 with length 32 and g 8
  // ramps from 8 to 16.
  const double l = jsmath::max(0, e - g);
  if (owner.ownSide()) return {point(0, v), point(l, v), point(e, level), point(length, level)};
  return {point(0, level), point(l, level), point(e, v), point(length, v)};
}

PointList swapCurve(const AutoEffect& owner, const Params& params, double v, double length) {
  const bool own = owner.ownSide();
  const double beats = params.getOr("beats", 0);
  const double center = own ? params.get("primaryEffectCenter").value_or(params.getOr("effectCenter", kNaN))
                            : params.getOr("effectCenter", kNaN);
  const double level = levelOf(owner, params);
  double e = jsmath::round(center * length);
  // Centre 0.5, length 32 and beats 2 make the own side jump at 14, the other side at 16.
  if (own) e = e - beats;
  if (params.get(own ? "primaryEnabled" : "secondaryEnabled") == 0.0) return {point(0, 0)};
  if (own) return {point(0, v), point(e, v), point(e, level), point(length, level)};
  return {point(0, level), point(e, level), point(e, v), point(length, v)};
}

PointList stemsSwapCurve(const AutoEffect& owner, const Params& params, double length) {
  const bool own = owner.ownSide();
  const double beats = params.getOr("beats", 0);
  const double d = params.getOr(own ? "primaryEffectCenter" : "effectCenter", kNaN);
  const double c = params.getOr(own ? "effectCenter" : "primaryEffectCenter", kNaN);
  const double level = params.getOr(own ? "primaryLevel" : "level", 0);
  const double swapPoint = params.getOr(own ? "primaryCustomSwapPoint" : "customSwapPoint", kNaN);
  double f = jsmath::round(d * length);
  if (own) f = f - beats;
  if (params.get(own ? "primaryEnabled" : "secondaryEnabled") == 0.0) return {point(0, 0), point(length, 0)};
  const double from = own ? level : 0;
  const double to = own ? 0 : level;
  double start = 0;
  double cut = 0;
  // A clip effect leaves out the clip's silent tail on the own side and its pre-start beats on the
  // other.
  if (!owner.trackEffect()) {
    if (own) {
      cut = owner.clip().silentTail();
    } else {
      start = owner.clip().preStartBeats();
    }
  }
  const double end = owner.duration() - cut;
  const double w = swapPoint != -1 ? jsmath::round(swapPoint * length) : jsmath::round(c * length);
  // Only an explicit 0 asks for a jump; an absent crossFade ramps between f and w. On the other
  // side, f 16 and w 24 hold 0 until 16 and reach the level at 24. If w lies beyond f on the own
  // side, or before it on the other, lo equals hi and the ramp becomes a jump.
  if (params.getOr("crossFade", kNaN) != 0) {
    const double lo = own ? jsmath::min(f, w) : f;
    const double hi = own ? f : jsmath::max(f, w);
    return {point(start, from), point(jsmath::min(end, jsmath::max(start, lo)), from),
            point(jsmath::min(end, jsmath::max(start, hi)), to), point(end, to)};
  }
  return {point(start, from), point(f, from), point(f, to), point(end, to)};
}

}  // namespace tessaro::audio_engine::automation::detail
