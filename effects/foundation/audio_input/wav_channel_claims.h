#pragma once
// The channel counts that a WAV header claims, found on the walk JUCE's WAV reader takes over its
// chunks. JUCE gives the channels that a layout names no speaker for the types from discreteChannel0
// (128) upwards, in an enum whose values end at 255: a "fmt " chunk that claims more than 128
// channels makes it write invalid enum values (into a layout it makes while reading the header and
// whenever a layout of the reader is made).
#include <cstdint>

#include <juce_core/juce_core.h>

namespace tessaro {

inline constexpr std::uint32_t kMostWavChannels = 128;

// The largest channel count of the "fmt " chunks JUCE's WAV reader would read from the input (a
// RIFF or RF64 WAVE; its chunks from the first to the end the header states, an RF64 data chunk
// with the size of its ds64 chunk, until a chunk of no length that JUCE does not know); 0 for other
// input or one without such a chunk. The stream's position is left at 0.
std::uint32_t mostClaimedWavChannels(juce::InputStream& input);

}  // namespace tessaro
