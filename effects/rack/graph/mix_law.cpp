/*
 * Gives a mix law its text name, with values outside the enum named "linear".
 */
#include "effects/rack/graph/mix_law.h"

namespace tso {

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
