#pragma once
// One mapped parameter: its own (base) value, the mappings that move it and the value they give.
#include <array>
#include <atomic>
#include <limits>
#include <string>
#include <vector>

#include "effects/modules/param_signal_input.h"
#include "effects/rack/control/mapping.h"
#include "effects/rack/control/param_binding.h"

namespace tso {

struct MappingTarget {
  static constexpr int kWindow = 32;

  std::string address;
  ParamBinding binding;
  // Written by a client thread, read at control ticks.
  std::atomic<float> base{0.0f};
  std::vector<Mapping*> mappings;
  Mapping* stepsMapping = nullptr;
  float value = 0.0f;
  float applied = std::numeric_limits<float>::quiet_NaN();
  bool modulatorParameter = false;
  bool hasModulatorMappings = false;
  ParamSignalInput* signalInput = nullptr;
  std::array<float, kWindow> perSample{};
};

}  // namespace tso
