#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "rekordbox-addon/anlz/document/anlz_section.h"
#include "rekordbox-addon/usb/cue_point.h"

namespace tessaro::exporter::rekordbox {

// An empty "PCOB" list: lenHeader 24, memoryCount 0xFFFFFFFF.
AnlzSection newCueListSection(std::uint32_t cueType);
// An empty "PCO2" list: lenHeader 20.
AnlzSection newCueListExtSection(std::uint32_t cueType);

// The six cue sections of a track, in this order: DAT hot "PCOB" (slots 1 to 3), DAT memory
// "PCOB", EXT hot "PCOB" (slots 4 and up), EXT memory "PCOB" (always empty), hot "PCO2",
// memory "PCO2".
std::array<AnlzSection, 6> buildCueSections(const std::vector<CuePoint>& cuePoints);

// The 24-bit RGB value of a palette colour code (0 to 64); 0 for any other code.
std::uint32_t cuePaletteColour(std::uint32_t colorCode);

}  // namespace tessaro::exporter::rekordbox
