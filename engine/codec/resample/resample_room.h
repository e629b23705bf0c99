#pragma once
#include <cstdint>

extern "C" {
#include <libswresample/swresample.h>
}

namespace tessaro::audio_engine::codec {

// The output frames that converting `samples` input samples can give: the count rescaled to the
// output rate rounding up, plus the resampler's delay rescaled the same way.
std::int64_t resampleRoom(SwrContext* resampler, std::int64_t samples, int inputRate, int outputRate) noexcept;

// The output frames that draining the resampler can still give (0 when nothing is held).
std::int64_t drainRoom(SwrContext* resampler, int inputRate, int outputRate) noexcept;

}  // namespace tessaro::audio_engine::codec
