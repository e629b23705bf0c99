#pragma once
#include <cstdint>
#include <vector>

#include "rekordbox-addon/anlz/bytes/bytes.h"

namespace tessaro::exporter::rekordbox {

// One "PCPT" entry of a "PCOB" cue list.
struct CueEntry {
  std::uint32_t lenHeader = 0;
  std::uint32_t hotCue = 0;
  std::uint32_t status = 0;
  std::uint32_t unknown1 = 0;
  std::uint16_t orderFirst = 0;
  std::uint16_t orderLast = 0;
  std::uint8_t type = 0;
  std::uint32_t kindTail = 0;  // the 24 bits that follow `type`
  std::uint32_t time = 0;      // ms
  std::uint32_t loopTime = 0;  // ms
  Bytes reserved;              // the entry's bytes after its first 40
};

// Body of a "PCOB" section.
struct CueList {
  std::uint32_t cueType = 0;  // 1 hot cues, 0 memory cues
  std::uint16_t unknown = 0;
  std::uint32_t memoryCount = 0xFFFFFFFF;
  std::vector<CueEntry> cues;
};

}  // namespace tessaro::exporter::rekordbox
