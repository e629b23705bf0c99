#include "effects/foundation/audio_input/wav_header_check.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "effects/foundation/text/canonical_utf8.h"

namespace tessaro {
namespace {

// The chunks JUCE's WAV reader reads as they come; after any other chunk of no length it stops.
constexpr const char* kReadChunks[] = {"fmt ", "data", "bext", "smpl", "inst", "INST", "cue ",
                                       "axml", "iXML", "LIST", "acid", "Trkn"};

// Format tags of Ogg Vorbis in a WAV container, on which JUCE's reader stops.
constexpr std::uint16_t kOggVorbisTags[] = {0x674f, 0x6750, 0x6751, 0x676f, 0x6770, 0x6771};

bool isReadChunk(const char* id) {
  return std::any_of(std::begin(kReadChunks), std::end(kReadChunks),
                     [id](const char* name) { return std::memcmp(id, name, 4) == 0; });
}

// The bytes at `position`, as JUCE's stream reads give them: zeros for what lies past the end.
template <std::size_t size>
std::array<char, size> bytesAt(juce::InputStream& input, std::int64_t position) {
  std::array<char, size> bytes{};
  if (input.setPosition(position)) input.read(bytes.data(), int(size));
  return bytes;
}

// The text JUCE makes of a chunk's body, as far as the input holds it: its bytes up to the first null.
bool isUtf8ChunkText(juce::InputStream& input, std::int64_t body, std::uint32_t length) {
  juce::MemoryBlock bytes;
  if (input.setPosition(body)) input.readIntoMemoryBlock(bytes, ::ssize_t(length));
  const std::string_view all(static_cast<const char*>(bytes.getData()), bytes.getSize());
  return isCanonicalUtf8(all.substr(0, all.find('\0')));
}

// JUCE's reader takes a labl or note sub-chunk's text as its length less 4 (the cue id), and an ltxt
// one's as its length less 20, in an int: below 0, it reads the text to the input's end, and then
// steps back to the sub-chunk's end, which for a length of 2^32 - 1 wraps to just after its header.
// A list of such sub-chunks reads the rest of the input once for every 8 bytes.
std::optional<juce::String> cueTextRefusal(juce::InputStream& input, std::int64_t body, std::int64_t listEnd) {
  if (std::memcmp(bytesAt<4>(input, body).data(), "adtl", 4) != 0) return std::nullopt;
  const std::int64_t end = std::min<std::int64_t>(listEnd, input.getTotalLength());
  for (std::int64_t position = body + 4; position < end;) {
    const auto header = bytesAt<8>(input, position);
    const std::uint32_t length = juce::ByteOrder::littleEndianInt(header.data() + 4);
    const bool label = std::memcmp(header.data(), "labl", 4) == 0 || std::memcmp(header.data(), "note", 4) == 0;
    const bool region = std::memcmp(header.data(), "ltxt", 4) == 0;
    if ((label && std::int64_t(std::int32_t(length)) < 4) || (region && std::int32_t(length - 20u) < 0))
      return "its WAV " + juce::String(header.data(), 4) + " chunk's length " + juce::String(length) +
             " does not hold its fields";
    position += 8 + std::int64_t(std::uint32_t(length + (length & 1)));
  }
  return std::nullopt;
}

}  // namespace

std::optional<juce::String> wavHeaderRefusal(juce::InputStream& input) {
  const std::int64_t total = input.getTotalLength();
  const auto head = bytesAt<28>(input, 0);
  const bool riff = std::memcmp(head.data(), "RIFF", 4) == 0;
  const bool rf64 = std::memcmp(head.data(), "RF64", 4) == 0;
  std::optional<juce::String> refusal;
  if ((riff || rf64) && std::memcmp(head.data() + 8, "WAVE", 4) == 0) {
    std::uint64_t end = 0;
    std::int64_t position = 12;
    std::int64_t rf64DataLength = 0;
    if (riff) {
      end = std::uint64_t(juce::ByteOrder::littleEndianInt(head.data() + 4)) + 8;
    } else if (std::memcmp(head.data() + 12, "ds64", 4) == 0) {
      const std::uint32_t length = juce::ByteOrder::littleEndianInt(head.data() + 16);
      const auto sizes = bytesAt<16>(input, 20);
      end = juce::ByteOrder::littleEndianInt64(sizes.data()) + 8;
      rf64DataLength = std::int64_t(juce::ByteOrder::littleEndianInt64(sizes.data() + 8));
      // JUCE reads no further ds64 chunk that short.
      position = length < 28 ? total : 20 + std::int64_t(length) + (length & 1);
    } else {
      position = total;
    }
    while (!refusal && std::uint64_t(position) < end && position < total) {
      const auto header = bytesAt<8>(input, position);
      const std::uint32_t length = juce::ByteOrder::littleEndianInt(header.data() + 4);
      const std::int64_t body = position + 8;
      std::int64_t chunkEnd = body + std::int64_t(length) + (length & 1);
      if (std::memcmp(header.data(), "fmt ", 4) == 0) {
        const auto format = bytesAt<4>(input, body);
        const std::uint32_t channels = juce::ByteOrder::littleEndianShort(format.data() + 2);
        if (channels > kMostWavChannels)
          refusal = "its WAV header claims " + juce::String(channels) + " channels, more than " +
                    juce::String(kMostWavChannels);
        const std::uint16_t tag = juce::ByteOrder::littleEndianShort(format.data());
        if (std::find(std::begin(kOggVorbisTags), std::end(kOggVorbisTags), tag) != std::end(kOggVorbisTags)) break;
      } else if (std::memcmp(header.data(), "axml", 4) == 0 || std::memcmp(header.data(), "iXML", 4) == 0) {
        if (!isUtf8ChunkText(input, body, length))
          refusal = "its WAV " + juce::String(header.data(), 4) + " chunk is not UTF-8 text";
      } else if (std::memcmp(header.data(), "LIST", 4) == 0) {
        refusal = cueTextRefusal(input, body, chunkEnd);
      } else if (std::memcmp(header.data(), "data", 4) == 0) {
        // A size past the input's end ends the walk, as JUCE's stream then is exhausted.
        if (rf64 && rf64DataLength > 0)
          chunkEnd = rf64DataLength >= total - body ? total : body + rf64DataLength + (rf64DataLength & 1);
      } else if (!isReadChunk(header.data()) && chunkEnd <= body) {
        break;
      }
      position = chunkEnd;
    }
  }
  input.setPosition(0);
  return refusal;
}

}  // namespace tessaro
