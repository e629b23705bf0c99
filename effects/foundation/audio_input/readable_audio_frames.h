#pragma once
// What an audio file's reader can really give, worked out from its header and the input's size
// before anything is allocated: a header may claim any length, and JUCE's WAV and AIFF readers
// cannot step through every frame layout a header may claim.
#include <cstdint>

#include <juce_audio_formats/juce_audio_formats.h>

namespace tessaro {

// The most frames one byte of FLAC or Ogg Vorbis can stand for: a FLAC frame of constant subframes
// takes at least about 10 bytes for at most 65535 frames, and an Ogg Vorbis packet of at least one
// byte and its lacing value gives at most 4096 frames.
constexpr std::int64_t kMaxFramesPerCompressedByte = 8192;

// Whether the reader's frames can be read at all: WAV and AIFF headers may claim channel counts
// and sample sizes that JUCE's readers cannot step through.
bool hasReadableFrameLayout(const juce::AudioFormatReader& reader);

// The frames the reader can really give: for WAV and AIFF no more than the input's bytes hold, for
// FLAC and Ogg Vorbis no more than kMaxFramesPerCompressedByte per byte; never negative.
std::int64_t readableFrames(const juce::AudioFormatReader& reader, std::int64_t sourceBytes);

}  // namespace tessaro
