#pragma once
// Extension lists are space-separated words; a name counts only as a whole word.
#include <string_view>

namespace tessaro::audio_engine::video {

inline bool hasExtensionWord(std::string_view text, std::string_view name) {
  if (name.empty() || text.size() < name.size()) return false;
  for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
    const bool starts = at == 0 || text[at - 1] == ' ';
    const std::size_t end = at + name.size();
    const bool ends = end == text.size() || text[end] == ' ';
    if (starts && ends) return true;
  }
  return false;
}

}  // namespace tessaro::audio_engine::video
