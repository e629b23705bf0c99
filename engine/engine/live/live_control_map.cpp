/*
 * Builds the name table once and answers lookups from a string_view through a transparent hash, so
 * a lookup allocates no string.
 */
#include "engine/engine/live/live_control_map.h"

namespace tessaro::audio_engine::engine {

LiveControlMap::LiveControlMap(const std::vector<std::pair<std::string, std::int32_t>>& controls) {
  numbers_.reserve(controls.size());
  for (const auto& [name, number] : controls) {
    if (number > 0) numbers_.emplace(name, number);
  }
}

std::optional<std::int32_t> LiveControlMap::find(std::string_view name) const {
  const auto found = numbers_.find(name);
  if (found == numbers_.end()) return std::nullopt;
  return found->second;
}

// FNV-1a, 64 bits.
std::size_t LiveControlMap::NameHash::operator()(std::string_view name) const noexcept {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const char byte : name) {
    // Without the cast, bytes from 0x80 up would sign-extend where char is signed and change the
    // hash's upper bits too.
    hash ^= static_cast<unsigned char>(byte);
    hash *= 0x100000001b3ull;
  }
  return static_cast<std::size_t>(hash);
}

}  // namespace tessaro::audio_engine::engine
