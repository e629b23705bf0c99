#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "rekordbox-addon/anlz/document/beat_grid.h"

namespace tessaro::exporter::rekordbox {

// One two-byte entry of a "PQT2" grid, as stored.
struct ExtBeat {
  std::uint8_t beat = 0;
  std::uint8_t unknown = 0;
};

// Body of a "PQT2" section.
struct ExtBeatGrid {
  std::uint32_t pad1 = 0;
  std::uint32_t unknown1 = 0;
  std::uint32_t pad2 = 0;
  std::uint32_t unknown3 = 0;
  std::uint32_t unknown4 = 0;
  std::uint32_t unknown5 = 0;
  std::array<Beat, 2> refBeats{};
  std::vector<ExtBeat> beats;
};

}  // namespace tessaro::exporter::rekordbox
