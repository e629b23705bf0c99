#pragma once
// A transparent hash, so that maps keyed by text are searched by a borrowed text without a copy.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tessaro::audio_engine::automation {

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  std::size_t operator()(const std::string& text) const noexcept { return std::hash<std::string_view>{}(text); }
  std::size_t operator()(const char* text) const noexcept { return std::hash<std::string_view>{}(text); }
};

}  // namespace tessaro::audio_engine::automation
