#pragma once
#include <cstdint>
#include <vector>

#include "rekordbox-addon/anlz/bytes/bytes.h"

namespace tessaro::exporter::rekordbox {

// One 24-byte phrase entry of a "PSSI" section.
struct Phrase {
  std::uint16_t index = 0;
  std::uint16_t beat = 0;
  std::uint16_t kind = 0;
  std::uint8_t k1 = 0;
  std::uint8_t k2 = 0;
  std::uint8_t b = 0;
  std::uint16_t beat2 = 0;
  std::uint16_t beat3 = 0;
  std::uint16_t beat4 = 0;
  std::uint8_t k3 = 0;
  std::uint8_t fill = 0;
  std::uint16_t beatFill = 0;
};

// Body of a "PSSI" section.
struct SongStructure {
  bool masked = true;  // the song block is stored masked
  std::uint16_t mood = 0;
  std::uint16_t endBeat = 0;
  std::uint8_t bank = 0;
  std::vector<Phrase> entries;
  Bytes reserved6;  // 6 bytes in the file
  Bytes reserved2;  // 2 bytes in the file
  Bytes reserved1;  // 1 byte in the file
};

}  // namespace tessaro::exporter::rekordbox
