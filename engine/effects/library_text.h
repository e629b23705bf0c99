#pragma once
// Texts that the effects library hands back (load results, plug-in host events, descriptions) are
// outside input: they are read as JSON only within a size and a nesting bound.
#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tessaro::audio_engine::effects {

inline constexpr std::size_t kLibraryTextBytes = 1 << 20;
inline constexpr int kLibraryTextDepth = 32;

// The parsed value, or none for a text that is too long, too deep or not JSON.
std::optional<nlohmann::json> parseLibraryText(std::string_view text);

}  // namespace tessaro::audio_engine::effects
