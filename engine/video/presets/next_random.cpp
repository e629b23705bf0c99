/*
 * Hands the caller's state to mulberry32, so successive calls continue one sequence.
 */
#include "engine/video/presets/next_random.h"

#include "engine/video/model/js_random.h"

namespace tessaro::audio_engine::video::bc {

double nextRandom(std::uint32_t& state) { return mulberry32(state); }

}  // namespace tessaro::audio_engine::video::bc
