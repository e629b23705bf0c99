/*
 * Stores the values in a vector searched from the front, so setting a name again overwrites its
 * value in place and the order of first insertion stays.
 */
#include "engine/automation/kinds/params.h"

namespace tessaro::audio_engine::automation::detail {

void Params::set(std::string_view name, double value) {
  for (auto& [rowName, rowValue] : values_) {
    if (rowName == name) {
      rowValue = value;
      return;
    }
  }
  values_.emplace_back(name, value);
}

std::optional<double> Params::get(std::string_view name) const {
  for (const auto& [rowName, rowValue] : values_) {
    if (rowName == name) return rowValue;
  }
  return std::nullopt;
}

}  // namespace tessaro::audio_engine::automation::detail
