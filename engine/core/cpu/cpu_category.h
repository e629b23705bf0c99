#pragma once
// The CPU category of a thread, for the CPU view: the engine's own categories, "effects",
// "rubberband" and "decode" for the threads of the libraries the engine uses, or "other".
#include <string>
#include <string_view>

namespace tessaro::audio_engine::core::cpu {

// From the thread's name, the category of the thread that created it (empty when unknown) and the
// name of the module holding its start address (empty when unknown).
std::string categoryOf(std::string_view name, std::string_view parentCategory, std::string_view module);

}  // namespace tessaro::audio_engine::core::cpu
