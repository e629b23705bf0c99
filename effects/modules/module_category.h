#pragma once
#include <cstdint>

namespace tso {

// The answer of Module::category; descriptive only, the rack does not branch on it.
enum class ModuleCategory : std::int32_t {
  Filter = 0,
  Dynamics = 1,
  Time = 2,
  Space = 3,
  Pitch = 4,
  Distortion = 5,
  Modulation = 6,
  Utility = 7,
};

}  // namespace tso
