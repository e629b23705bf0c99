#pragma once
// A resolved parameter address: the parameter's description and either the module that owns it or the
// atomic cell that holds it.
#include <atomic>
#include <cstdint>

#include "effects/modules/module.h"
#include "effects/modules/param_spec.h"

namespace tso {

struct ParamBinding {
  ParamSpec spec;
  Module* module = nullptr;
  std::uint32_t index = 0;
  std::atomic<float>* cell = nullptr;

  // Mappings work in log2 for frequencies and times, so that "to" moves geometrically.
  float toDomain(float x) const;
  // Back from the domain: rounded for choices, a NaN becomes the default, then clamped to the range.
  float fromDomain(float x) const;
  void apply(float x) const;
  float read() const;
};

}  // namespace tso
