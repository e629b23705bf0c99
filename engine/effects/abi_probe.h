#pragma once
// What the size probe of an effects library found: the table length its size export gives (0 when
// the library loaded but has no size export) and whether the library loaded at all.
#include <cstdint>

namespace tessaro::audio_engine::effects {

struct AbiProbe {
  std::uint32_t size = 0;
  bool loaded = false;
};

}  // namespace tessaro::audio_engine::effects
