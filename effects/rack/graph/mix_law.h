#pragma once
// How a node or the rack mixes its processed signal with its dry signal at a wet amount w.
#include <cmath>
#include <cstdint>
#include <string_view>

namespace tso {

enum class MixLaw : std::int32_t { Linear = 0, EqualPower = 1, DryPlusWet = 2 };

struct MixGains {
  float dry = 1.0f;
  float wet = 0.0f;
};

// Any value outside the three laws mixes as linear. Inline: mixers call it per sample while a wet
// amount ramps.
inline MixGains mixLawGains(MixLaw law, float wet) {
  switch (law) {
    case MixLaw::EqualPower: {
      const float theta = wet * 1.5707964f;
      return {std::cos(theta), std::sin(theta)};
    }
    case MixLaw::DryPlusWet:
      return {1.0f, wet};
    case MixLaw::Linear:
    default:
      return {1.0f - wet, wet};
  }
}
std::string_view mixLawName(MixLaw law);

}  // namespace tso
