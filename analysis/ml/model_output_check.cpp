/*
 * Screens a model's output values and throws with the output's name when they cannot be
 * meaningful, either not finite or nearly all alike.
 */
#include "analysis/ml/model_output_check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "analysis/ipc/exception.h"

namespace tessaro::inference::ml {

void checkModelOutput(std::span<const float> values, const std::string& name, float tolerance) {
  if (values.empty()) return;
  for (float v : values) {
    if (!std::isfinite(v)) throw ModelOutputError(name + " are not finite");
  }
  // The finite check has to come first, since NaN has no order for minmax_element to work with.
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  if (*high - *low < tolerance) {
    char smallest[64];
    std::snprintf(smallest, sizeof smallest, "%g", static_cast<double>(*low));
    throw ModelOutputError(name + " are constant (" + smallest + " for all " + std::to_string(values.size()) + " values)");
  }
}

}  // namespace tessaro::inference::ml
