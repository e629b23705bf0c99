#pragma once
// What a play waited for, by the code the engine keeps for it.
#include <cstdint>
#include <string_view>

namespace tessaro::audio_engine::render {

// 1 "stems", 2 "source plan", 3 "source", 4 "stretch", 5 "scratch", 6 "stream"; any other code
// "nothing".
std::string_view waitCauseName(std::int32_t cause);

}  // namespace tessaro::audio_engine::render
