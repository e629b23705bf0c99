#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "rekordbox-addon/anlz/bytes/bytes.h"

namespace tessaro::exporter::rekordbox {

// One "PCP2" entry of a "PCO2" extended cue list.
struct CueEntryExt {
  std::uint32_t lenHeader = 0;
  std::uint32_t hotCue = 0;
  std::uint8_t type = 0;
  std::uint32_t kindTail = 0;  // the 24 bits that follow `type`
  std::uint32_t time = 0;      // ms
  std::uint32_t loopTime = 0;  // ms
  std::uint8_t colorId = 0;
  std::uint8_t flag = 0;
  Bytes pad;  // 6 bytes in the file
  std::uint16_t loopNumerator = 0;
  std::uint16_t loopDenominator = 0;
  std::string comment;  // UTF-8
  bool hasColor = false;
  std::uint8_t colorCode = 0;
  std::uint8_t colorR = 0;
  std::uint8_t colorG = 0;
  std::uint8_t colorB = 0;
  Bytes reserved;  // the entry's bytes after the colour bytes
};

// Body of a "PCO2" section.
struct CueListExt {
  std::uint32_t cueType = 0;  // 1 hot cues, 0 memory cues
  std::vector<CueEntryExt> cues;
};

}  // namespace tessaro::exporter::rekordbox
