/*
 * Selects which stretch handler a conversation uses, stored in 32 bits.
 */
#pragma once
#include <cstdint>

namespace tessaro::audio_engine::stretch {

enum class StretchHandlerType : std::int32_t {
  elastique = 1,
  rubberBand = 2,
};

}  // namespace tessaro::audio_engine::stretch
