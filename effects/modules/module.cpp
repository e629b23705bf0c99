/*
 * Stores parameter values for the modules, taking range, order and defaults from the table that
 * the derived class returns from params().
 */
#include "effects/modules/module.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace tso {

void Module::setParamValue(int index, float value) {
  const std::span<const ParamSpec> table = params();
  // NaN has to be refused before the clamp: it fails both comparisons below and would be stored as
  // it is.
  if (index < 0 || std::size_t(index) >= table.size() || std::isnan(value)) return;
  const ParamSpec& row = table[std::size_t(index)];
  float stored = value;
  if (value > row.maxValue)
    stored = row.maxValue;
  else if (row.minValue > value)
    stored = row.minValue;
  values_[std::size_t(index)].store(stored, std::memory_order_relaxed);
}

int Module::paramIndex(std::string_view paramId) const {
  const std::span<const ParamSpec> table = params();
  for (std::size_t i = 0; i < table.size(); ++i)
    if (table[i].id == paramId) return int(i);
  return -1;
}

void Module::loadDefaults() {
  // params() is virtual, so this works from the derived constructor's body but not from Module's
  // own.
  const std::span<const ParamSpec> table = params();
  paramCount_ = int(std::min(table.size(), values_.size()));
  for (std::size_t i = 0; i < table.size() && i < values_.size(); ++i)
    values_[i].store(table[i].defaultValue, std::memory_order_relaxed);
}

}  // namespace tso
