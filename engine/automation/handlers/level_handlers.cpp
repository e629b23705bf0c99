/*
 * Registers handlers for controls that fade or jump to a level. The volume, EQ and side-chain
 * fades pair a value handler with a curve handler that gives no curve, while the swaps register a
 * value handler and a real curve. Fades mix the base b with the effect's level by their position;
 * swaps choose between the two around the effect's centre. The handlers refer to the owner and to
 * instance.params, so both must outlive them and stay in place.
 */
#include "engine/automation/handlers/level_handlers.h"

#include <cmath>
#include <limits>

#include "engine/automation/curves/automation_curves.h"
#include "engine/automation/handlers/curve_templates.h"
#include "engine/automation/kinds/effect_params.h"
#include "engine/core/math/js_number_conversions.h"

namespace tessaro::audio_engine::automation::detail {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::string_view kVolume = "volume";

double clamp(double x) { return jsmath::min(1, jsmath::max(0, x)); }

// Where a fade of "range" R stands at progress p: 0 until 1 - R, 1 at the end.
double fadePosition(const Params& params, double p) {
  // Range 0.25 at p 0.875 gives (0.875 - 0.75) / 0.25 = 0.5.
  const double range = params.getOr("range", kNaN);
  return clamp((p - (1 - range)) / range);
}

// A curve handler that never gives a curve, so that the value handler decides.
CurveHandler noCurve() {
  return [](double, double, double) { return std::optional<PointList>(); };
}

void registerValue(Instance& instance, std::string_view control, ValueHandler handler, bool withNoCurve) {
  handlerFor(instance.valueHandlers, control) = std::move(handler);
  if (withNoCurve) handlerFor(instance.curveHandlers, control) = noCurve();
}

CurveHandler swapCurveHandler(const AutoEffect& owner, const Params& params) {
  return [&owner, &params](double, double base, double length) {
    return std::optional<PointList>(swapCurve(owner, params, base, length));
  };
}

}  // namespace

void setupVolumeCrossFade(Instance& instance, const AutoEffect& owner) {
  const Params& params = instance.params;
  registerValue(instance, kVolume, [&owner, &params](double p, double, double b, double) {
    const double level = levelOf(owner, params);
    // A level above the base is ignored, so the cross fade does not raise the volume.
    if (level > b) return b;
    return mixDecibels(level, fadePosition(params, p), b);
  }, true);
}

void setupVolumeFadeOut(Instance& instance, const AutoEffect& owner) {
  const Params& params = instance.params;
  registerValue(instance, kVolume, [&owner, &params](double p, double, double b, double) {
    if (!owner.ownSide()) return b;
    if (params.getOr("primaryLevel", 0) > b) return b;
    return mixDecibels(levelOf(owner, params), fadePosition(params, p), b);
  }, true);
}

void setupVolumeFadeIn(Instance& instance, const AutoEffect& owner) {
  const Params& params = instance.params;
  registerValue(instance, kVolume, [&owner, &params](double p, double, double b, double) {
    if (owner.ownSide() && !owner.trackEffect()) return b;
    // A track effect is handled on either side, with the progress mirrored: range 0.25 gives fade
    // position 1 at p 0, falling to 0 by p 0.25.
    const double q = owner.trackEffect() ? 1 - p : p;
    if (params.getOr("level", 0) > b) return b;
    return mixDecibels(levelOf(owner, params), fadePosition(params, q), b);
  }, true);
}

void setupVolumeSwap(Instance& instance, const AutoEffect& owner) {
  handlerFor(instance.valueHandlers, kVolume) = swapHandler(owner, instance.params, false);
  handlerFor(instance.curveHandlers, kVolume) = swapCurveHandler(owner, instance.params);
}

Setup markControl(std::string control) {
  return [control = std::move(control)](Instance& instance, const AutoEffect&) {
    // An empty handler enters the name without computing a value.
    handlerFor(instance.valueHandlers, control) = ValueHandler();
  };
}

Setup eqCrossFade(std::string control) {
  return [control = std::move(control)](Instance& instance, const AutoEffect& owner) {
    const Params& params = instance.params;
    registerValue(instance, control, [&owner, &params](double p, double, double b, double) {
      const double t = fadePosition(params, p);
      // Mixes linearly, not through mixDecibels: base 0, level -12 and t 0.25 give -3.
      return (1 - t) * b + t * levelOf(owner, params);
    }, true);
  };
}

Setup eqFadeOut(std::string control) {
  return [control = std::move(control)](Instance& instance, const AutoEffect& owner) {
    const Params& params = instance.params;
    registerValue(instance, control, [&owner, &params](double p, double, double b, double) {
      if (!owner.ownSide()) return b;
      const double t = fadePosition(params, p);
      return levelOf(owner, params) * t + (1 - t) * b;
    }, true);
  };
}

Setup eqFadeIn(std::string control) {
  return [control = std::move(control)](Instance& instance, const AutoEffect& owner) {
    const Params& params = instance.params;
    registerValue(instance, control, [&owner, &params](double p, double, double b, double) {
      // The own side keeps the base even for a track effect, unlike in setupVolumeFadeIn.
      if (owner.ownSide()) return b;
      const double t = fadePosition(params, p);
      return levelOf(owner, params) * t + (1 - t) * b;
    }, true);
  };
}

Setup eqSwap(std::string control, bool lowBand) {
  return [control = std::move(control), lowBand](Instance& instance, const AutoEffect& owner) {
    // lowBand becomes snap, which puts the value handler's swap on a whole beat; swapCurve rounds
    // its centre by itself.
    handlerFor(instance.valueHandlers, control) = swapHandler(owner, instance.params, lowBand);
    handlerFor(instance.curveHandlers, control) = swapCurveHandler(owner, instance.params);
  };
}

void setupBassSwapFade(Instance& instance, const AutoEffect& owner) {
  const Params& params = instance.params;
  handlerFor(instance.valueHandlers, "eq-low") = fadeSwapHandler(owner, params);
  handlerFor(instance.curveHandlers, "eq-low") = [&owner, &params](double, double base, double length) {
    return std::optional<PointList>(fadeCurve(owner, params, base, length));
  };
}

Setup sideChainCrossFade(std::string control) {
  return [control = std::move(control)](Instance& instance, const AutoEffect& owner) {
    const Params& params = instance.params;
    registerValue(instance, control, [&owner, &params](double p, double, double b, double) {
      // The level is not tested against the base here, unlike in the volume fades.
      return mixDecibels(levelOf(owner, params), fadePosition(params, p), b);
    }, true);
  };
}

Setup sideChainSwap(std::string control) {
  return [control = std::move(control)](Instance& instance, const AutoEffect& owner) {
    handlerFor(instance.valueHandlers, control) = swapHandler(owner, instance.params, false);
    handlerFor(instance.curveHandlers, control) = swapCurveHandler(owner, instance.params);
  };
}

Setup passFilter(bool lowPass) {
  return [lowPass](Instance& instance, const AutoEffect& owner) {
    const Params& params = instance.params;
    registerValue(instance, "filter-level", [&owner, &params, lowPass](double p, double, double b, double) {
      const bool flipped = owner.ownSide() ? lowPass : !lowPass;
      const double sign = flipped ? -1 : 1;
      const double range = params.getOr("range", 0.5);
      // The own side fades over the last "range" of the progress, the other side over the first.
      const double offset = owner.ownSide() ? 1 - range : 0;
      const double x = (p - offset) / range;
      // Range 0 makes 0 / 0 where p equals offset; counting NaN as 1 gives the finished fade
      // there.
      const double t = std::isnan(x) ? 1 : jsmath::max(0, jsmath::min(x, 1));
      // 1.25 and 0.8 cancel, as do the two signs, so t 0 returns b, while t 1 gives level * sign *
      // 0.8. Own side, low pass, base 0, level 1 and range 0.5 give -0.4 at p 0.75.
      return ((1 - t) * (1.25 * sign * b) + t * levelOf(owner, params)) * sign * 0.8;
    }, false);
  };
}

ValueHandler swapHandler(const AutoEffect& owner, const Params& params, bool snap) {
  return [&owner, &params, snap](double p, double, double b, double length) {
    double c = params.getOr("effectCenter", kNaN);
    // Length 32 and centre 0.51 give round(48.32) - 32 = 16, so c becomes 0.5.
    if (snap) c = (jsmath::round(c * length + length) - length) / length;
    const double shifted = c - 0.5;
    const double level = levelOf(owner, params);
    if (owner.ownSide()) {
      const double beats = params.getOr("beats", 2);
      // The own side changes "beats" before the centre: length 32, centre 0.5 and beats 2 hold b
      // until p 0.4375, which is 14 beats in.
      return (length * 0.5 - beats) > (p - shifted) * length ? b : level;
    }
    // Equivalent to p < 1 - c, the centre mirrored for the other side.
    return shifted + p < 0.5 ? b : level;
  };
}

ValueHandler fadeSwapHandler(const AutoEffect& owner, const Params& params) {
  return [&owner, &params](double p, double, double b, double length) {
    const double c = params.getOr("effectCenter", kNaN);
    // The fade ends at the centre: length 32, centre 0.5 and 8 beats give s 0.25.
    const double s = c - beatsOfType(params) / length;
    const double q = owner.ownSide() ? p : 1 - p;
    const double level = levelOf(owner, params);
    double r;
    if (s <= q && q <= c) {
      r = b + (q - s) / (c - s) * (level - b);
    } else if (q < s) {
      r = b;
    } else {
      r = level;
    }
    // The other side runs the opposite way: with base 1 and level 0.2 it gives 0.2 before s and 1
    // after c.
    return owner.ownSide() ? r : 1 - r + level;
  };
}

}  // namespace tessaro::audio_engine::automation::detail
