/*
 * Translates between tables and their names through one array indexed by the enumerator's value.
 */
#include "engine/model/store/table.h"

#include <array>

namespace tessaro::audio_engine::model {
namespace {

// The order must follow the enumerators: trackStructures is 3 and so stands at names[3].
constexpr std::array<std::string_view, tableCount> names{
    "project", "mixData", "automations", "trackStructures", "jingles", "autoEffects", "trackEffects", "audio"};

}  // namespace

std::string_view tableName(Table table) {
  const auto index = static_cast<std::size_t>(table);
  // A value of 8 or more gives an empty view.
  return index < names.size() ? names[index] : std::string_view();
}

std::optional<Table> tableFromName(std::string_view name) {
  for (std::size_t index = 0; index < names.size(); ++index) {
    if (names[index] == name) return static_cast<Table>(index);
  }
  return std::nullopt;
}

}  // namespace tessaro::audio_engine::model
