#pragma once
#include <cstdint>
#include <string>

namespace tessaro::exporter::rekordbox {

// One cue point as the application describes it.
struct CuePoint {
  std::uint8_t slot = 0;  // hot-cue slot from 1; 0 for a memory cue
  std::uint32_t timeMs = 0;
  std::uint32_t loopEndMs = 0;  // meaningful when hasLoop
  bool hasLoop = false;
  bool activeLoop = false;
  std::uint8_t colorId = 0;
  std::uint8_t colorCode = 0;  // 0 to 64; 0: none given
  std::string comment;         // UTF-8
  std::uint16_t loopNumerator = 0;
  std::uint16_t loopDenominator = 0;
};

}  // namespace tessaro::exporter::rekordbox
