#pragma once
// The kernels that both sets share (the table's "shared" entries).
#include <cstdint>

namespace tessaro::audio_engine::synth::shared_kernels {

void zeroFloats(float* dst, std::int64_t n);
void framesToStereo(float* dst, const float* src, std::int64_t frames);

}  // namespace tessaro::audio_engine::synth::shared_kernels
