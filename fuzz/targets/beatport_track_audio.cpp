// beatport-bridge's decoding of a downloaded track held in memory, on any bytes: the stream
// information with its frame table, a window of samples and the WAV conversion. The frame table
// must add up to its total, every channel of a window must have the same length within the window,
// and a WAV the converter makes must open again with the track's rate and channel count.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

#include "beatport/tracks/audio/audio_context_exception.h"
#include "beatport/tracks/audio/audio_converter.h"
#include "beatport/tracks/audio/audio_processor.h"

namespace {

constexpr std::int32_t kWindow = 4096;

void check(bool promise) {
  if (!promise) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  TrackAudioInformation information;
  try {
    information = AudioProcessor(bytes).readInformation();
  } catch (const std::runtime_error&) {
    return 0;
  }
  std::int64_t sum = 0;
  for (const TrackAudioFrame& frame : information.frames) {
    sum += frame.samples;
  }
  check(sum == information.totalSamples);

  try {
    const auto channels = AudioProcessor(bytes).getSamples(0, kWindow);
    check(static_cast<std::int32_t>(channels.size()) == information.channels);
    for (const auto& channel : channels) {
      check(channel.size() == channels.front().size());
      check(channel.size() <= static_cast<std::size_t>(kWindow));
    }
  } catch (const std::runtime_error&) {
  }

  std::uint8_t* wav = nullptr;
  std::int32_t wavSize = 0;
  try {
    if (AudioConverter(bytes).convert(wav, wavSize) != 0) {
      check(wav == nullptr);
      return 0;
    }
  } catch (const std::runtime_error&) {
    return 0;
  }
  const std::unique_ptr<std::uint8_t[]> owned(wav);
  const std::vector<std::uint8_t> converted(wav, wav + wavSize);
  try {
    const TrackAudioInformation again = AudioProcessor(converted).readInformation();
    check(again.sampleRate == information.sampleRate);
    check(again.channels == information.channels);
  } catch (const AudioContextException&) {
    // A conversion without a single frame leaves a WAV with an empty data chunk, which may not open.
    check(information.totalSamples == 0);
  }
  return 0;
}
