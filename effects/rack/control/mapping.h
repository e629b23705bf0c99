#pragma once
// A mapping as the rack runs it: its description from the preset and the state of its step choice.
#include <cstdint>

#include "effects/modules/dsp/step_selector.h"
#include "effects/presets/preset_spec.h"

namespace tso {

struct Mapping {
  MappingSpec spec;
  std::int32_t controlSlot = 0;
  // -1 for a control mapping, else the source modulator's index.
  std::int32_t modulatorIndex = -1;
  float toInDomain = 0.0f;
  StepSelector stepSelector;
  std::int32_t appliedStep = 0;
  std::int32_t pendingStep = -1;
  double pendingBeat = 0.0;
};

}  // namespace tso
