#pragma once
// Decoding of an audio file's reader into two channels at the lane rate of 44100 Hz: read directly
// when the file has that rate, otherwise low-pass filtered and Lagrange-interpolated.
#include <cstdint>
#include <optional>

#include <juce_audio_formats/juce_audio_formats.h>

namespace tessaro {

constexpr double kLaneSampleRate = 44100.0;

// startSample and length count samples at 44100 Hz. A start at or past the end gives two empty
// channels; no count is ever negative or beyond the 32-bit range of a buffer. sourceBytes, the size
// of the encoded input, bounds the length that an uncompressed file's header may claim.
juce::AudioBuffer<float> decodeAtLaneRate(juce::AudioFormatReader& reader, std::int64_t startSample,
                                          std::optional<std::int64_t> length, std::int64_t sourceBytes);

// The frames the reader can really give: for WAV and AIFF no more than the input's bytes hold.
std::int64_t readableFrames(const juce::AudioFormatReader& reader, std::int64_t sourceBytes);

}  // namespace tessaro
