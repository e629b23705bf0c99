#pragma once
// How a node or the rack mixes its processed signal with its dry signal at a wet amount w.
#include <cstdint>
#include <string_view>

namespace tso {

enum class MixLaw : std::int32_t { Linear = 0, EqualPower = 1, DryPlusWet = 2 };

struct MixGains {
  float dry = 1.0f;
  float wet = 0.0f;
};

// Any value outside the three laws mixes as linear.
MixGains mixLawGains(MixLaw law, float wet);
std::string_view mixLawName(MixLaw law);

}  // namespace tso
