/*
 * Converts values to and from the scale mappings add up in, and routes reads and writes to the
 * module when there is one, otherwise to the cell; with neither, writes do nothing and reads give
 * 0.
 */
#include "effects/rack/control/param_binding.h"

#include <algorithm>
#include <cmath>

namespace tso {

namespace {

bool isLogKind(ParamKind kind) { return kind == ParamKind::Frequency || kind == ParamKind::Time; }

}  // namespace

// The floor keeps log2 finite for zero or negative input.
float ParamBinding::toDomain(float x) const { return isLogKind(spec.kind) ? std::log2(std::max(x, 1e-6f)) : x; }

float ParamBinding::fromDomain(float x) const {
  float v = x;
  if (isLogKind(spec.kind))
    v = std::exp2(v);
  else if (spec.kind == ParamKind::Choice)
    v = std::round(v);
  // Tested before the range, since a NaN would fail both comparisons and slip through.
  if (std::isnan(v)) v = spec.defaultValue;
  if (v < spec.minValue) return spec.minValue;
  if (v > spec.maxValue) return spec.maxValue;
  return v;
}

void ParamBinding::apply(float x) const {
  if (module != nullptr) {
    module->setParamValue(int(index), x);
  } else if (cell != nullptr) {
    if (std::isnan(x)) return;
    cell->store(std::clamp(x, spec.minValue, spec.maxValue), std::memory_order_relaxed);
  }
}

float ParamBinding::read() const {
  if (module != nullptr) return module->paramValue(int(index));
  if (cell != nullptr) return cell->load(std::memory_order_relaxed);
  return 0.0f;
}

}  // namespace tso
