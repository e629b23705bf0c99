#pragma once
#include <cstdint>
#include <vector>

#include "rekordbox-addon/anlz/bytes/bytes.h"
#include "rekordbox-addon/anlz/document/anlz_section.h"

namespace tessaro::exporter::rekordbox {

// One ANLZ file (.DAT, .EXT or .2EX) in memory.
struct AnlzDocument {
  std::uint32_t lenHeader = 28;  // length of the "PMAI" file header
  Bytes headerExtra;             // header bytes from offset 12 up to lenHeader
  std::vector<AnlzSection> sections;
};

}  // namespace tessaro::exporter::rekordbox
