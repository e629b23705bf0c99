#pragma once
// Placing, repeating, stretching and filtering rendered scratch audio.
#include <cstdint>
#include <optional>

#include "engine/scratch/rendering/scratch_options.h"
#include "engine/scratch/audio/stereo_buffer.h"

namespace tessaro::audio_engine::scratch {

// A rendering of `seconds` laid into an output of the options' duration: repeated when
// holdPosition is false, otherwise placed at the start or (placement 1) ending at the output's end.
// Throws std::length_error beyond the render limit.
StereoBuffer fitToLength(const StereoBuffer& rendered, double seconds, const ScratchOptions& options);
// The same audio at `target` frames and the same pitch: overlap-add with a correlation search, or
// block copies for very short material. Throws std::length_error beyond the render limit.
StereoBuffer stretchToLength(const StereoBuffer& input, double target);
StereoBuffer blockResample(const StereoBuffer& input, std::int64_t usable, std::int64_t target);
// A one-pole low-pass in place; nothing for a cutoff that is unset, not positive, not finite or
// not below half the rate.
void lowPass(StereoBuffer& buffer, double sampleRate, const std::optional<double>& cutoffHz);

}  // namespace tessaro::audio_engine::scratch
