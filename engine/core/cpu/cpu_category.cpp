/*
 * Picks a thread's category from the strongest evidence first: its own name, then the module it
 * started in, and only then its creator's category.
 */
#include "engine/core/cpu/cpu_category.h"

#include "engine/core/threads/thread_category.h"

namespace tessaro::audio_engine::core::cpu {

std::string categoryOf(std::string_view name, std::string_view parentCategory, std::string_view module) {
  if (const std::string_view role = threadCategory(name); !role.empty()) return std::string(role);
  if (name.starts_with("av:")) return "decode";
  std::string lowered(module);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lowered.find("fxrack") != std::string::npos) return "effects";
  for (const char* library : {"avcodec", "avformat", "avutil", "swresample"}) {
    if (lowered.find(library) != std::string::npos) return "decode";
  }
  // Reached only when name and module decide nothing: a nameless thread from "AVCodec.dll" under a
  // "render" parent is already "decode" above.
  if (parentCategory == "stretch" || parentCategory == "rubberband") return "rubberband";
  if (parentCategory == "decode") return "decode";
  if (parentCategory == "render" || parentCategory == "effects") return "effects";
  return "other";
}

}  // namespace tessaro::audio_engine::core::cpu
