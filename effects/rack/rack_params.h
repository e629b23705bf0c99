#pragma once
// The rack's own two parameters, "rack.wet" and "rack.outputDb".
#include "effects/modules/param_spec.h"

namespace tso {

inline constexpr ParamSpec kRackWetSpec{"wet", "Wet", "", ParamKind::Linear, 0.0f, 1.0f, 1.0f, 1, {}};
inline constexpr ParamSpec kRackOutputDbSpec{"outputDb", "Output", "dB", ParamKind::Decibels, -60.0f, 12.0f, 0.0f, 1, {}};

}  // namespace tso
