#pragma once
// The curves that swap and fade handlers play over an effect, built from the instance's
// parameters: a fade between a value and the effect's level, a jump at the swap point, and the gain
// curve of one stem in a stems transition.
#include "engine/automation/kinds/auto_effect.h"
#include "engine/automation/kinds/instance.h"
#include "engine/automation/kinds/params.h"

namespace tessaro::audio_engine::automation::detail {

PointList fadeCurve(const AutoEffect& owner, const Params& params, double v, double length);
PointList swapCurve(const AutoEffect& owner, const Params& params, double v, double length);
PointList stemsSwapCurve(const AutoEffect& owner, const Params& params, double length);

}  // namespace tessaro::audio_engine::automation::detail
