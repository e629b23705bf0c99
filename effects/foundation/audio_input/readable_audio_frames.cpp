#include "effects/foundation/audio_input/readable_audio_frames.h"

#include <algorithm>
#include <limits>

namespace tessaro {
namespace {

constexpr std::int64_t kMaxCount = std::numeric_limits<int>::max();

}  // namespace

std::int64_t readableFrames(const juce::AudioFormatReader& reader, std::int64_t sourceBytes) {
  // A reader may take a header's length of all ones for -1.
  if (reader.lengthInSamples <= 0) return 0;
  const juce::String format = reader.getFormatName();
  const std::int64_t bytes = std::max<std::int64_t>(sourceBytes, 0);
  const std::int64_t bytesPerFrame = std::int64_t(reader.numChannels) * ((std::int64_t(reader.bitsPerSample) + 7) / 8);
  // A header may claim any data size; the rest of the read would be silence made up to fill it.
  // A sample size the reader cannot read (0 bits) still takes at least a byte per frame.
  if (format == "WAV file" || format == "AIFF file")
    return std::min<std::int64_t>(reader.lengthInSamples, bytes / std::max<std::int64_t>(bytesPerFrame, 1));
  if (format == "FLAC file" || format == "Ogg-Vorbis file") {
    const std::int64_t most = bytes > kMaxCount ? kMaxCount * kMaxFramesPerCompressedByte : bytes * kMaxFramesPerCompressedByte;
    return std::min<std::int64_t>(reader.lengthInSamples, most);
  }
  return reader.lengthInSamples;
}

bool hasReadableFrameLayout(const juce::AudioFormatReader& reader) {
  const juce::String format = reader.getFormatName();
  if (format != "WAV file" && format != "AIFF file") return true;
  // JUCE's WAV and AIFF readers read whole frames through a 5760-byte block: a frame of no bytes
  // divides by zero there, and one larger than the block never advances. Headers are cut to
  // layouts whose frames take 1 to 2080 bytes.
  const std::int64_t channels = reader.numChannels;
  const std::int64_t bits = reader.bitsPerSample;
  return channels >= 1 && channels <= 256 && bits >= 1 && bits <= 64 && channels * bits >= 8;
}

}  // namespace tessaro
