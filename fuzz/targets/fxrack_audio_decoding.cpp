// Audio files in memory through fxrack's decoding: JUCE's basic readers over the bounded input, as
// the decoders make them, the decode plan of the whole file, then the decode of the whole file when
// it is short or of a segment otherwise. A plan stays within the decode limits and within what the input's bytes can
// hold; a decode gives two channels of the planned length, equal ones for a mono file; a WAV reader
// never has more channels than JUCE's layouts number.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "effects/foundation/audio_input/bounded_audio_input.h"
#include "effects/foundation/audio_input/wav_header_check.h"
#include "effects/js/lane_rate_decoding.h"
#include "fuzz/support/promise_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static juce::AudioFormatManager* const formats = [] {
    auto* manager = new juce::AudioFormatManager();
    manager->registerBasicFormats();
    return manager;
  }();
  const std::unique_ptr<juce::AudioFormatReader> reader =
      tessaro::createBoundedReader(*formats, std::make_unique<juce::MemoryInputStream>(data, size, false));
  if (reader == nullptr) return 0;
  const auto bytes = std::int64_t(size);

  const std::int64_t readable = tessaro::readableFrames(*reader, bytes);
  require(readable >= 0 && readable <= std::max<std::int64_t>(reader->lengthInSamples, 0));
  const juce::String format = reader->getFormatName();
  if (format == "FLAC file" || format == "Ogg-Vorbis file") require(readable <= bytes * tessaro::kMaxFramesPerCompressedByte);
  if (format == "WAV file" || format == "AIFF file") require(readable <= bytes);
  if (format == "WAV file") require(reader->numChannels <= tessaro::kMostWavChannels);

  const std::optional<tessaro::LaneRateDecodePlan> whole = tessaro::planLaneRateDecode(*reader, 0, std::nullopt, bytes);
  if (whole) {
    require(whole->numSamples >= 0 && whole->numSamples <= tessaro::kMaxDecodedSamples);
    require(whole->numIn >= 0 && whole->numIn <= tessaro::kMaxSourceSamples && whole->numIn <= readable);
  }

  // A short file is decoded whole; of a longer one (or a refused one) a segment from its middle.
  constexpr int kSegment = 4096;
  const bool decodeWhole = whole && whole->numSamples <= 4 * kSegment && whole->numIn <= 16 * kSegment;
  const std::int64_t start = decodeWhole ? 0 : (whole ? whole->numSamples / 2 : std::int64_t(size) * 7);
  const std::optional<std::int64_t> length = decodeWhole ? std::nullopt : std::optional<std::int64_t>(kSegment);
  const std::optional<tessaro::LaneRateDecodePlan> plan = tessaro::planLaneRateDecode(*reader, start, length, bytes);
  if (!plan || plan->numIn > 16 * kSegment) return 0;
  const std::optional<juce::AudioBuffer<float>> decoded = tessaro::decodeAtLaneRate(*reader, start, length, bytes);
  require(decoded.has_value());
  require(decoded->getNumChannels() == 2 && decoded->getNumSamples() == plan->numSamples);
  if (length) require(decoded->getNumSamples() <= *length);
  if (reader->numChannels == 1)
    require(std::memcmp(decoded->getReadPointer(0), decoded->getReadPointer(1),
                        std::size_t(decoded->getNumSamples()) * sizeof(float)) == 0);
  return 0;
}
