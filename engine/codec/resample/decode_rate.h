#pragma once

#include <cstdint>

namespace tessaro::audio_engine::codec {

// The one rate at which the engine decodes every source, whatever its file's rate or its record's
// "sampleRate": swresample converts a file at another rate as it is decoded, once. The caches, the
// stretcher, the scratches, the stem segments and the play shader all count frames at it.
inline constexpr std::int32_t kDecodeRate = 44100;

}  // namespace tessaro::audio_engine::codec
