#include "effects/lanes/multieffect/zip_entry_names.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <juce_core/juce_core.h>

namespace tessaro {
namespace {

constexpr std::uint32_t kEndRecordSignature = 0x06054b50;
constexpr std::uint32_t kDirectoryHeaderSignature = 0x02014b50;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kDirectoryHeaderSize = 46;
constexpr std::size_t kEndRecordSearchSpan = 1048576;

// The 32-bit word at `offset` as a stream read gives it: 0 when fewer than four bytes remain.
std::uint32_t wordAt(const std::uint8_t* bytes, std::size_t size, std::size_t offset) {
  return offset <= size && size - offset >= 4 ? juce::ByteOrder::littleEndianInt(bytes + offset) : 0;
}

struct EndRecord {
  std::size_t entries = 0;
  std::size_t directoryOffset = 0;
};

// JUCE reads a 22-byte window at a time and looks for the signature at each of its offsets, the last
// three of which run on into the first bytes of the window read before (which is not the data that
// follows once the window's start is held at 0). When found, the record is read again from the
// signature into the same buffer: near the end, its tail keeps what the window had there.
EndRecord findEndRecord(const std::uint8_t* bytes, std::size_t size) {
  EndRecord record;
  if (size < kEndRecordSize) return record;
  const std::size_t lowest = size > kEndRecordSearchSpan ? size - kEndRecordSearchSpan : 0;
  std::uint8_t window[kEndRecordSize + 4] = {};
  std::size_t position = size;
  while (position > lowest) {
    position = position > kEndRecordSize ? position - kEndRecordSize : 0;
    std::memmove(window + kEndRecordSize, window, 4);
    std::memcpy(window, bytes + position, kEndRecordSize);
    for (std::size_t at = 0; at < kEndRecordSize; ++at) {
      if (juce::ByteOrder::littleEndianInt(window + at) != kEndRecordSignature) continue;
      std::uint8_t found[kEndRecordSize + 4];
      std::memcpy(found, window, sizeof found);
      const std::size_t start = position + at;
      std::memcpy(found, bytes + start, std::min(kEndRecordSize, size - start));
      record.entries = juce::ByteOrder::littleEndianShort(found + 10);
      record.directoryOffset = juce::ByteOrder::littleEndianInt(found + 16);
      if (record.directoryOffset >= 4 &&
          wordAt(bytes, size, record.directoryOffset) != kDirectoryHeaderSignature &&
          wordAt(bytes, size, record.directoryOffset - 4) == kDirectoryHeaderSignature)
        record.directoryOffset -= 4;
      return record;
    }
  }
  return record;
}

}  // namespace

std::vector<std::string_view> zipEntryNames(const void* data, std::size_t size) {
  std::vector<std::string_view> names;
  if (data == nullptr) return names;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  const EndRecord record = findEndRecord(bytes, size);
  if (record.directoryOffset >= size) return names;
  const std::uint8_t* directory = bytes + record.directoryOffset;
  const std::size_t directorySize = size - record.directoryOffset;
  std::size_t position = 0;
  for (std::size_t entry = 0; entry < record.entries; ++entry) {
    if (directorySize - position < kDirectoryHeaderSize) break;
    const std::uint8_t* header = directory + position;
    const std::size_t nameLength = juce::ByteOrder::littleEndianShort(header + 28);
    if (directorySize - position - kDirectoryHeaderSize < nameLength) break;
    names.emplace_back(reinterpret_cast<const char*>(header + kDirectoryHeaderSize), nameLength);
    position += kDirectoryHeaderSize + nameLength + juce::ByteOrder::littleEndianShort(header + 30) +
                juce::ByteOrder::littleEndianShort(header + 32);
    if (position > directorySize) break;
  }
  return names;
}

}  // namespace tessaro
