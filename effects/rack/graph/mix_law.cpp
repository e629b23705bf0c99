#include "effects/rack/graph/mix_law.h"

#include <cmath>

namespace tso {

MixGains mixLawGains(MixLaw law, float wet) {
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

std::string_view mixLawName(MixLaw law) {
  switch (law) {
    case MixLaw::EqualPower:
      return "equalPower";
    case MixLaw::DryPlusWet:
      return "dryPlusWet";
    case MixLaw::Linear:
    default:
      return "linear";
  }
}

}  // namespace tso
