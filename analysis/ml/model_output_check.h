#pragma once
// Checks of model outputs before a module reads them.
#include <span>
#include <string>

namespace tessaro::inference::ml {

// An empty span passes. ModelOutputError "<name> are not finite" for an infinite or NaN value,
// "<name> are constant (<min> for all <n> values)" when max - min is below tolerance.
void checkModelOutput(std::span<const float> values, const std::string& name, float tolerance);

}  // namespace tessaro::inference::ml
