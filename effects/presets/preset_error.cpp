/*
 * Joins path and message into the printed text.
 */
#include "effects/presets/preset_error.h"

#include <utility>

namespace tso::detail {

std::string errorText(const std::string& path, const std::string& message) {
  return path.empty() ? message : path + ": " + message;
}

// The base is initialised first, so the text is joined before both strings are moved from.
PresetError::PresetError(std::string errorPath, std::string errorMessage)
    : std::runtime_error(errorText(errorPath, errorMessage)), path(std::move(errorPath)), message(std::move(errorMessage)) {}

}  // namespace tso::detail
