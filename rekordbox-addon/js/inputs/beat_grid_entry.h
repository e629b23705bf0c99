#pragma once
#include <cstdint>

namespace tessaro::exporter::rekordbox::js {

// One beat of a grid the application supplies.
struct BeatGridEntry {
  std::uint16_t beatNumber = 0;  // 1 to 4, 1 the downbeat
  std::uint32_t tempo = 0;       // BPM x 100, valid 1 to 65535
  std::uint32_t time = 0;        // whole milliseconds
  std::uint16_t micros = 0;      // the rest of the millisecond, 0 to 999

  double timeMs() const { return time + micros / 1000.0; }
};

}  // namespace tessaro::exporter::rekordbox::js
