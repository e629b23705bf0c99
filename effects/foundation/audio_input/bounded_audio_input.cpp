#include "effects/foundation/audio_input/bounded_audio_input.h"

#include <array>
#include <cstring>
#include <filesystem>
#include <initializer_list>

#include "effects/foundation/audio_input/wav_header_check.h"
#include "effects/foundation/logging/logger.h"

namespace tessaro {
namespace {

// A container whose chunks JUCE's reader walks while it reads the header, and the chunks it must not
// meet running past the input's end: those whose claimed size it allocates before reading them, and
// a WAV LIST chunk, whose sub-chunks it reads until the claimed end, which at the input's end never
// comes.
struct ChunkedFormat {
  const char* container;
  const char* kind;
  bool bigEndian;
  std::initializer_list<const char*> cutChunks;
};

const ChunkedFormat kChunkedFormats[] = {
    {"RIFF", "WAVE", false, {"bext", "smpl", "inst", "INST", "cue ", "LIST"}},
    {"RF64", "WAVE", false, {"bext", "smpl", "inst", "INST", "cue ", "LIST"}},
    {"FORM", "AIFF", true, {"INST"}},
    {"FORM", "AIFC", true, {"INST"}},
};

const ChunkedFormat* chunkedFormatOf(const char* head) {
  for (const ChunkedFormat& format : kChunkedFormats)
    if (std::memcmp(head, format.container, 4) == 0 && std::memcmp(head + 8, format.kind, 4) == 0) return &format;
  return nullptr;
}

bool isCutChunk(const ChunkedFormat& format, const char* id) {
  for (const char* name : format.cutChunks)
    if (std::memcmp(id, name, 4) == 0) return true;
  return false;
}

// Whether JUCE's readers may read the input: not a WAV header that JUCE's reader mishandles
// (wav_header_check.h); a refusal is logged.
bool isReadableByJuce(juce::InputStream& input) {
  const std::optional<juce::String> refusal = wavHeaderRefusal(input);
  if (!refusal) return true;
  TSO_LOG(LogLevel::Error, "Audio file refused, " + *refusal);
  return false;
}

}  // namespace

std::int64_t boundedAudioInputLength(juce::InputStream& input) {
  const std::int64_t total = input.getTotalLength();
  std::int64_t end = total;
  std::array<char, 12> head{};
  const ChunkedFormat* format = nullptr;
  if (total >= 12 && input.setPosition(0) && input.read(head.data(), 12) == 12) format = chunkedFormatOf(head.data());
  if (format != nullptr) {
    std::int64_t position = 12;
    while (position + 8 <= total) {
      std::array<char, 8> header{};
      if (!input.setPosition(position) || input.read(header.data(), 8) != 8) break;
      const std::uint32_t length = format->bigEndian ? juce::ByteOrder::bigEndianInt(header.data() + 4)
                                                     : juce::ByteOrder::littleEndianInt(header.data() + 4);
      // With its pad byte, as JUCE's reader counts it.
      const std::int64_t chunkEnd = position + 8 + std::int64_t(length) + (length & 1);
      if (chunkEnd > total) {
        if (isCutChunk(*format, header.data())) end = position;
        // Nothing after a chunk that runs past the end (an RF64 data chunk's size lives elsewhere).
        break;
      }
      position = chunkEnd;
    }
  }
  input.setPosition(0);
  return end;
}

std::unique_ptr<juce::InputStream> boundedAudioInput(std::unique_ptr<juce::InputStream> input) {
  if (input == nullptr) return input;
  const std::int64_t length = boundedAudioInputLength(*input);
  if (length == input->getTotalLength()) return input;
  return std::make_unique<juce::SubregionStream>(input.release(), 0, length, true);
}

std::unique_ptr<juce::AudioFormatReader> createBoundedReader(juce::AudioFormatManager& formats, const juce::File& file) {
  // A FIFO's open waits for a writer, and a FIFO or a device never ends: a worker would hang.
  std::error_code error;
  if (!std::filesystem::is_regular_file(file.getFullPathName().toStdString(), error)) return nullptr;
  for (int i = 0; i < formats.getNumKnownFormats(); ++i) {
    juce::AudioFormat* format = formats.getKnownFormat(i);
    if (!format->canHandleFile(file)) continue;
    std::unique_ptr<juce::InputStream> input = boundedAudioInput(file.createInputStream());
    if (input == nullptr) continue;
    if (!isReadableByJuce(*input)) return nullptr;
    // The reader owns its stream once it is made; a format that declines leaves it with us.
    if (juce::AudioFormatReader* reader = format->createReaderFor(input.get(), false)) {
      input.release();
      return std::unique_ptr<juce::AudioFormatReader>(reader);
    }
  }
  return nullptr;
}

std::unique_ptr<juce::AudioFormatReader> createBoundedReader(juce::AudioFormatManager& formats,
                                                            std::unique_ptr<juce::InputStream> input) {
  std::unique_ptr<juce::InputStream> bounded = boundedAudioInput(std::move(input));
  if (bounded == nullptr || !isReadableByJuce(*bounded)) return nullptr;
  return std::unique_ptr<juce::AudioFormatReader>(formats.createReaderFor(std::move(bounded)));
}

}  // namespace tessaro
