#pragma once
// What JUCE's WAV reader must not read, found on the walk it takes over a header's chunks before it
// does. JUCE gives the channels that a layout names no speaker for the types from discreteChannel0
// (128) upwards, in an enum whose values end at 255: a "fmt " chunk that claims more than 128
// channels makes it write invalid enum values (into a layout it makes while reading the header and
// whenever a layout of the reader is made). And it parses the text of an axml or iXML chunk as XML
// as it is given, stepping over a multi-byte form by its first byte alone: a text that is not UTF-8
// is read past its end. And the text of a cue label, note or region in a LIST adtl chunk whose
// length does not hold its fields is read to the input's end, as often as every 8 bytes.
#include <cstdint>
#include <optional>

#include <juce_core/juce_core.h>

namespace tessaro {

inline constexpr std::uint32_t kMostWavChannels = 128;

// Why the input must not reach JUCE's WAV reader, or none: a "fmt " chunk that claims more than
// kMostWavChannels channels ("its WAV header claims N channels, more than 128"), an axml or iXML chunk
// whose text (up to its first null byte, where JUCE's texts end) is not canonical UTF-8 ("its WAV
// iXML chunk is not UTF-8 text"), a labl, note or ltxt sub-chunk of a LIST adtl chunk whose length
// is below its fields (4 bytes, 20 for ltxt) or, as JUCE reads it, negative ("its WAV labl chunk's
// length 0 does not hold its fields"). The walk is JUCE's: a RIFF or RF64 WAVE's chunks from the first to
// the end the header states, an RF64 data chunk with the size of its ds64 chunk, until a chunk of no
// length that JUCE does not know or one that runs past the input. Other input gives none. The
// stream's position is left at 0.
std::optional<juce::String> wavHeaderRefusal(juce::InputStream& input);

}  // namespace tessaro
