/*
 * Builds and reads back dotted thread names: the part between the prefix and the next dot decides
 * the category, so the index that threadName appends does not change it.
 */
#include "engine/core/threads/thread_category.h"

#include <array>

namespace tessaro::audio_engine::core {

std::string threadName(std::string_view base, std::int64_t index) {
  std::string name = "tso.";
  name.append(base);
  name.push_back('.');
  name.append(std::to_string(index));
  return name;
}

std::string_view threadCategory(std::string_view name) noexcept {
  constexpr std::string_view prefix = "tso.";
  if (name.size() < prefix.size() || name.substr(0, prefix.size()) != prefix) return {};
  std::string_view role = name.substr(prefix.size());
  role = role.substr(0, role.find('.'));
  static constexpr std::array<std::string_view, 6> categories = {"render", "stretch", "premix",
                                                                 "decode", "pool",    "writer"};
  for (std::string_view category : categories) {
    // Returns the constant, not a slice of name, so the result stays valid after name is gone.
    if (role == category) return category;
  }
  return "other";
}

}  // namespace tessaro::audio_engine::core
