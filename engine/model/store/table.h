#pragma once
// The eight record tables of a project, in snapshot order.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tessaro::audio_engine::model {

enum class Table : std::uint8_t {
  project = 0,
  mixData = 1,
  automations = 2,
  trackStructures = 3,
  jingles = 4,
  autoEffects = 5,
  trackEffects = 6,
  audio = 7,
};

inline constexpr std::size_t tableCount = 8;

std::string_view tableName(Table table);
// The table whose name equals the text byte for byte.
std::optional<Table> tableFromName(std::string_view name);

}  // namespace tessaro::audio_engine::model
