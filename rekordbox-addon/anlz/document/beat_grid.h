#pragma once
#include <cstdint>
#include <vector>

namespace tessaro::exporter::rekordbox {

// One beat of a "PQTZ" grid (also the layout of the two reference beats of "PQT2").
struct Beat {
  std::uint16_t beatNumber = 0;  // place in the bar, 1 to 4
  std::uint16_t tempo = 0;       // BPM x 100
  std::uint32_t time = 0;        // milliseconds
};

// Body of a "PQTZ" section.
struct BeatGrid {
  std::uint32_t unknown1 = 0;
  // Its low 16 bits, read as a signed number, are the grid offset in milliseconds.
  std::uint32_t unknown2 = 0x00080000;
  std::vector<Beat> beats;
};

}  // namespace tessaro::exporter::rekordbox
