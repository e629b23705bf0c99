#pragma once
#include <cstdint>
#include <vector>

namespace tessaro::exporter::rekordbox {

// One 20-byte entry of a "PVB2" seek table.
struct SeekEntry {
  std::uint32_t reserved = 0;
  std::uint32_t sample = 0;
  std::uint16_t u1 = 0;
  std::uint16_t u2 = 0;
  std::uint32_t fileOffset = 0;
  std::uint16_t u3 = 0;
  std::uint16_t blockSize = 4096;
};

// Body of a "PVB2" section.
struct SeekTable {
  std::uint16_t unknown1 = 0;
  std::uint16_t unknown2 = 0;
  std::uint64_t totalSamples = 0;
  std::vector<SeekEntry> entries;
};

}  // namespace tessaro::exporter::rekordbox
