#pragma once
// The decode of a track for its waveforms: 16-bit stereo at the file's own rate, encoder delay and
// padding kept, mono at full level on both channels, MPEG files with the byte offsets of their first
// and last decoded packets and with rekordbox's reader kind.
#include <cstdint>
#include <span>
#include <string>

#include "rekordbox-addon/audio/decoding/pcm_audio.h"

namespace tessaro::exporter::rekordbox {

// The decoded audio of the file at the UTF-8 path, or an empty record when it cannot be decoded.
// Throws std::invalid_argument "cannot analyse audio at <rate> Hz" for a stream whose rate the
// waveforms cannot be computed at (below 4000 or above 768000 Hz), before decoding any of it.
PcmAudio decodeAudioFile(const std::string& path);

// The same decode of a whole file held in memory; an MPEG file's frame map is read from the bytes.
PcmAudio decodeAudioBytes(std::span<const std::uint8_t> bytes);

// Float samples to 16 bits: toward zero, or to nearest (ties to even); both clamp to the int16
// range, and a sample that is not a number becomes 0.
std::int16_t truncateSample(float x) noexcept;
std::int16_t roundSample(float x) noexcept;
// roundSample (roundToNearest) or truncateSample of each of `count` samples.
void toSamples(const float* in, std::int16_t* out, int count, bool roundToNearest) noexcept;

}  // namespace tessaro::exporter::rekordbox
