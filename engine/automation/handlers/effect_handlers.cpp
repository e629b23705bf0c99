/*
 * Registers the functions that compute a control's value while an effect runs. A setup fills the
 * instance's handler maps by control name; the handlers later receive the progress p, a value v, a
 * base b and the length in beats. They hold references to the owner and to instance.params, so
 * both must stay alive and in place while the handlers are in use. Apart from the key shifts and
 * the echo-out's control name, which are settled at setup, parameters are read at each call.
 */
#include "engine/automation/handlers/effect_handlers.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "engine/automation/curves/automation_curves.h"
#include "engine/automation/handlers/curve_templates.h"
#include "engine/automation/kinds/effect_params.h"
#include "engine/automation/handlers/key_compatibility.h"
#include "engine/core/math/js_math.h"
#include "engine/core/math/js_number_conversions.h"
#include "engine/timeline/clips/clip_timeline.h"
#include "engine/timeline/effects/effect_entry.h"

namespace tessaro::audio_engine::automation::detail {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double center(const Params& params) { return params.getOr("effectCenter", kNaN); }

ValueHandler constant(double value) {
  return [value](double, double, double, double) { return value; };
}

// The control drops to -50 dB on the own side once the progress passes the centre.
ValueHandler fxVolumeCut(const AutoEffect& owner, const Params& params) {
  return [&owner, &params](double p, double v, double, double length) {
    // Reduces to p > centre, since 0.5 * length / length is 0.5. A missing centre is NaN, which
    // fails the comparison, so v passes through.
    if (owner.ownSide() && p - (center(params) - 0.5) > (0.5 * length) / length) return -50.0;
    return v;
  };
}

// 1 on the own side from the centre on, else the base.
ValueHandler centreSwitch(const AutoEffect& owner, const Params& params) {
  return [&owner, &params](double p, double, double b, double) {
    return owner.ownSide() && p >= center(params) ? 1.0 : b;
  };
}

// A cubic Bézier with the values 0, 0, 0.25 and 1.75: 0 gives 0, 0.5 gives 0.3125 and 1 gives
// 1.75, so the rise is steepest at the end.
double bezier(double d) {
  return core::jsmath::pow(1 - d, 3) * 0 + 3 * core::jsmath::pow(1 - d, 2) * d * 0 + 3 * (1 - d) * core::jsmath::pow(d, 2) * 0.25 +
         core::jsmath::pow(d, 3) * 1.75;
}

// An absent type reads like a type outside 1 to 5.
std::int32_t noiseType(const Params& params) {
  const std::optional<double> type = params.get("type");
  return type ? jsmath::toInt32(*type) : 0;
}

// The slicer's parts 1 to 4 at the four beats before the centre, by "beats" 1, 2 and anything else.
constexpr double kSlicerOne[4][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 0, 1, 0}};
constexpr double kSlicerTwo[4][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 1, 0}, {1, 0, 1, 0}};
constexpr double kSlicerOther[4][4] = {{1, 0, 0, 0}, {1, 2, 0, 0}, {1, 0, 1, 1}, {0, 1, 0, 0}};

ValueHandler slicer(const AutoEffect& owner, const Params& params, int role) {
  return [&owner, &params, role](double p, double v, double, double length) {
    if (owner.ownSide()) return v;
    const double beats = params.getOr("beats", kNaN);
    const double(*table)[4] = beats == 1 ? kSlicerOne : beats == 2 ? kSlicerTwo : kSlicerOther;
    // x counts beats so that the centre lies at 4. Length 32, centre 0.5 and beats 2 open the
    // window for 1 - p from 0.4375 up to, but not including, 0.484375; the last half beat before
    // the centre keeps v.
    const double x = (1 - p - center(params)) * length + 4;
    if (!(4 - beats <= x && x < 3.5)) return v;
    if (role == 0 || role == 1) return 1.0;
    if (role == 2) return 4.0;
    if (role <= 10) return v;
    // Rounding moves to the next row half a beat early, and the clamp keeps row 0 while x is
    // negative, which happens with beats above 4.
    const auto row = static_cast<std::size_t>(jsmath::min(3, jsmath::max(0, jsmath::round(x))));
    return table[row][role - 11];
  };
}

// Shared by the noise setups: listsControls is true only for a clip on lane 1.
void noiseSetup(Instance& instance, const AutoEffect& owner) { instance.listsControls = owner.clip().lane == 1; }

const timeline::runtime::ClipTimeline* clipOf(const timeline::runtime::EffectEntry* entry) {
  return entry == nullptr ? nullptr : entry->clip;
}

}  // namespace

void setupEmpty(Instance&, const AutoEffect&) {}

void setupEchoTransition(Instance& instance, const AutoEffect& owner) {
  const Params& params = instance.params;
  instance.listsControls = false;
  handlerFor(instance.valueHandlers, "volume") = fxVolumeCut(owner, params);
  handlerFor(instance.valueHandlers, "juce_enabled") = constant(1);
  handlerFor(instance.valueHandlers, "transition_effect_delay_time") = [&owner, &params](double, double, double,
                                                                                         double) {
    const double division = divisionForIndex(params.getOr("time", kNaN));
    // 60 / bpm is the length of one beat in seconds: at 120 bpm a division of 0.5 gives 0.25.
    return (60 / owner.clip().bpm()) * division * 1000 / 1000;
  };
  handlerFor(instance.valueHandlers, "transition_effect_delay_dry_wet") = centreSwitch(owner, params);
}

void setupReverbTransition(Instance& instance, const AutoEffect& owner) {
  const Params& params = instance.params;
  instance.listsControls = false;
  handlerFor(instance.valueHandlers, "volume") = fxVolumeCut(owner, params);
  handlerFor(instance.valueHandlers, "filter-level") = [&owner, &params](double p, double v, double, double length) {
    if (!owner.ownSide()) return v;
    const double x = p - (center(params) - 0.5);
    // The filter ramp starts 3 beats before the centre and reaches 0.5 on it. Length 32 and centre
    // 0.5 give d 0.40625; at p 0.453125, halfway through, the result is 0.25.
    const double d = (0.5 * length - 3) / length;
    if (x > d) return jsmath::min((x - d) / (3 / length), 1) * 0.5;
    return v;
  };
  handlerFor(instance.valueHandlers, "juce_enabled") = constant(1);
  handlerFor(instance.valueHandlers, "juce_effect0") = [&params](double, double, double, double) {
    return params.getOr("size", 0.5);
  };
  handlerFor(instance.valueHandlers, "juce_dry_wet") = [&owner, &params](double p, double, double b, double length) {
    if (!owner.ownSide()) return b;
    const double x = p - (center(params) - 0.5);
    // The wet part rises over one beat with the centre in its middle: 0 half a beat before, 0.5 on
    // the centre, 1 half a beat after.
    const double d = (0.5 * length - 0.5) / length;
    if (x > d) return jsmath::max(0, jsmath::min(1, (x - d) * length));
    return b;
  };
  handlerFor(instance.valueHandlers, "juce_effect_type") = constant(0);
}

Setup playSpeed(double target) {
  return [target](Instance& instance, const AutoEffect& owner) {
    const Params& params = instance.params;
    handlerFor(instance.valueHandlers, "play-speed") = [&owner, &params, target](double p, double v, double,
                                                                                 double length) {
      const double c = center(params);
      // The negated comparison also catches a NaN centre, which leaves the speed at v.
      if (!owner.ownSide() || !(p - c > 0)) return v;
      const double beats = params.getOr("beats", kNaN);
      // Zero beats divide to infinity, which min turns into an immediate full step. The exponent
      // 0.8 makes the change faster at first: 2 of 4 beats give d 0.5 and w about 0.574.
      const double d = jsmath::min((p - c) / (beats / length), 1);
      const double w = core::jsmath::pow(d, 0.8);
      return w * target + (1 - w) * v;
    };
  };
}

void setupCueStart(Instance& instance, const AutoEffect& owner) {
  const Params& params = instance.params;
  handlerFor(instance.valueHandlers, "slicer-on") = slicer(owner, params, 0);
  handlerFor(instance.valueHandlers, "slicer-part") = slicer(owner, params, 1);
  handlerFor(instance.valueHandlers, "slicer-count") = slicer(owner, params, 2);
  for (int part = 1; part <= 4; ++part) {
    handlerFor(instance.valueHandlers, "slicer-part-" + std::to_string(part)) = slicer(owner, params, 10 + part);
  }
}

Setup stemsManual(std::string stem) {
  return [stem = std::move(stem)](Instance& instance, const AutoEffect&) {
    // Empty handlers enter the two names without computing a value for them.
    handlerFor(instance.valueHandlers, "virtual-stems-on") = ValueHandler();
    handlerFor(instance.valueHandlers, "virtual-stems-" + stem) = ValueHandler();
  };
}

Setup virtualStems(std::string control) {
  return [control = std::move(control)](Instance& instance, const AutoEffect& owner) {
    const Params& params = instance.params;
    handlerFor(instance.valueHandlers, "virtual-stems-on") = constant(1);
    handlerFor(instance.valueHandlers, control) = constant(1);
    // The base is left unused, since stemsSwapCurve moves between 0 and a level from the
    // parameters.
    handlerFor(instance.curveHandlers, control) = [&owner, &params](double, double, double length) {
      return std::optional<PointList>(stemsSwapCurve(owner, params, length));
    };
  };
}

std::array<double, 2> keySwapShifts(const AutoEffect& owner) {
  const timeline::runtime::EffectEntry& entry = owner.entry();
  const timeline::runtime::EffectEntry* partner = entry.ownSide ? entry.next : entry.previous;
  const timeline::runtime::ClipTimeline* partnerClip = clipOf(partner);
  // Without a partner clip there is no second key to compare, so neither side shifts.
  if (partnerClip == nullptr) return {0, 0};
  const timeline::runtime::ClipTimeline& outgoing = entry.ownSide ? owner.clip() : *partnerClip;
  const timeline::runtime::ClipTimeline& incoming = entry.ownSide ? *partnerClip : owner.clip();
  const std::int32_t keyA = audioKeyIndex(outgoing.audio());
  const std::int32_t keyB = audioKeyIndex(incoming.audio());
  std::array<double, 2> shifts{0, 0};
  for (int side = 0; side < 2; ++side) {
    // Ratings are never negative and at most 0.5 is taken off, so the first shift tried always
    // beats -1. Each side is searched with the other unshifted, and the strict comparison keeps
    // the lowest of equally scored shifts.
    double best = -1;
    for (int shift = -2; shift <= 2; ++shift) {
      const double score = (side == 0 ? keyDistance(keyA, keyB, shift, 0) : keyDistance(keyA, keyB, 0, shift)) -
                           (2 - std::abs(shift)) * 0.25;
      if (score > best) {
        best = score;
        shifts[side] = shift;
      }
    }
  }
  return shifts;
}

void setupKeySwap(Instance& instance, const AutoEffect& owner) {
  const Params& params = instance.params;
  const std::array<double, 2> shifts = keySwapShifts(owner);
  handlerFor(instance.valueHandlers, "virtual-pitch") = [&owner, &params, shifts](double p, double, double,
                                                                                  double length) {
    const double c = center(params);
    const double repeat = params.getOr("repeat", kNaN);
    if (owner.ownSide()) {
      if (c > p) return 0.0;
      const double e = std::floor((p - c) * length);
      // While repeat lasts, each group of 8 beats after the centre has 4 beats shifted and 4 back
      // at 0. Repeat 1 shifts beats 0 to 3, returns to 0 for 4 to 7 and shifts from 8 on, as 8 *
      // 0.125 is no longer below 1.
      if (repeat > e * 0.125 && std::fmod(e, 8) >= 4) return 0.0;
      return shifts[0];
    }
    const double q = 1 - p;
    if (!(q > c)) return shifts[1];
    const double e = std::floor((q - c) * length);
    // The reverse of the own side: the shift holds up to the centre and comes back in the second 4
    // beats of each repeated group.
    if (repeat > e * 0.125 && std::fmod(e, 8) >= 4) return shifts[1];
    return 0.0;
  };
}

void setupNoiseManual(Instance& instance, const AutoEffect& owner) {
  noiseSetup(instance, owner);
  handlerFor(instance.valueHandlers, "virtual-noise") = ValueHandler();
}

void setupRiser(Instance& instance, const AutoEffect& owner) {
  noiseSetup(instance, owner);
  const Params& params = instance.params;
  handlerFor(instance.valueHandlers, "virtual-noise") = [&owner, &params](double p, double, double, double) {
    // On the own side a falls from 1 to 0. The sound swells from 0 at a = 1 to its peak at a = low
    // and is cut to 0 below low; the types move or stretch that span.
    double a = owner.ownSide() ? 1 - p : p;
    double low = 0.5;
    switch (noiseType(params)) {
      case 1:
        if (a > 0.5) return 0.0;
        a = 2 * a;
        low = 0;
        break;
      case 2:
        low = 0;
        break;
      case 3:
        a = a + 0.125;
        low = 0.625;
        break;
      case 4:
        a = a + 0.125;
        low = 0.125;
        break;
      case 5:
        // Moves the last quarter into the audible span: the own side at p 0.875 gets a 0.875,
        // which at level 1 makes an argument of 0.5 and a result of 0.3125.
        a = a + 0.75;
        low = 0.75;
        break;
      default:
        break;
    }
    if (a > 1 || a < low) return 0.0;
    return bezier((1 - a) * params.getOr("level", kNaN) / (1 - low));
  };
}

void setupDownSweep(Instance& instance, const AutoEffect& owner) {
  noiseSetup(instance, owner);
  const Params& params = instance.params;
  handlerFor(instance.valueHandlers, "virtual-noise") = [&owner, &params](double p, double, double, double) {
    const double a = owner.ownSide() ? 1 - p : p;
    // The sweep is loudest where a equals low and sinks to 0 at a = 0: on the own side it starts
    // at p 0 for type 1, otherwise at p 0.5.
    const double low = noiseType(params) == 1 ? 1 : 0.5;
    if (a > low) return 0.0;
    return bezier(a / low * params.getOr("level", kNaN));
  };
}

void setupSwoosh(Instance& instance, const AutoEffect& owner) {
  noiseSetup(instance, owner);
  const Params& params = instance.params;
  handlerFor(instance.valueHandlers, "virtual-noise") = [&params](double p, double, double, double) {
    return swooshLevel(params, p);
  };
}

void setupScratchIn(Instance& instance, const AutoEffect&) {
  const Params& params = instance.params;
  instance.listsControls = false;
  handlerFor(instance.valueHandlers, "volume") = [&params](double p, double v, double, double) {
    // The side is not checked: with centre 0.5 the volume is -50 while 1 - p is below 0.5.
    return center(params) > 1 - p ? -50.0 : v;
  };
}

void setupEchoOut(Instance& instance, const AutoEffect& owner) {
  const Params& params = instance.params;
  const model::ParamValue* mix = instance.effect == nullptr ? nullptr : findEffectParam(*instance.effect, "mixControlName");
  // Without an effect record or a non-empty text parameter, only the volume cut is registered.
  if (mix != nullptr && mix->kind == model::ParamKind::text && !mix->text.empty()) {
    handlerFor(instance.valueHandlers, mix->text) = centreSwitch(owner, params);
  }
  handlerFor(instance.valueHandlers, "volume") = fxVolumeCut(owner, params);
}

}  // namespace tessaro::audio_engine::automation::detail
