#pragma once
// The numeric codes behind the settings' enumerated texts.
#include <cstdint>
#include <string_view>

namespace tso::harmonize {

namespace tempo_flow {
inline constexpr std::int32_t none = 0;
inline constexpr std::int32_t ascending = 1;
inline constexpr std::int32_t riseAndSettle = 2;
inline constexpr std::int32_t peak = 3;
inline constexpr std::int32_t crownDrop = 4;
inline constexpr std::int32_t descending = 5;

// Exact, case-sensitive; any other text means no tempo-flow shape.
std::int32_t fromText(std::string_view text);
}  // namespace tempo_flow

namespace mode {
inline constexpr std::int32_t bpm = 0;
inline constexpr std::int32_t key = 1;
inline constexpr std::int32_t balanced = 2;

// Exact, case-sensitive; any other text is the balanced mode.
std::int32_t fromText(std::string_view text);
}  // namespace mode

}  // namespace tso::harmonize
