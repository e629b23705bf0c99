#pragma once
#include <cstdint>

#include "rekordbox-addon/anlz/bytes/bytes.h"

namespace tessaro::exporter::rekordbox {

// Body of a "PVDI" section.
struct VocalData {
  std::uint16_t unknown1 = 0;
  std::uint16_t frameSize = 1024;
  std::uint16_t sampleRate = 22050;
  std::uint16_t version = 1;
  Bytes data;
};

}  // namespace tessaro::exporter::rekordbox
