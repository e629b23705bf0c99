#pragma once
// The parameter tables of the five modulator kinds; a parameter's index is its row.
#include <cstdint>
#include <span>
#include <string_view>

#include "effects/modules/param_spec.h"

namespace tso {

enum class ModulatorKind : std::int32_t { BeatLfo = 0, Lfo = 1, Pattern = 2, Ramp = 3, Drift = 4 };

// Empty for a kind outside the five.
std::span<const ParamSpec> modulatorParams(ModulatorKind kind);
std::string_view modulatorKindName(ModulatorKind kind);

}  // namespace tso
