#include "rekordbox-addon/usb/cue_sections.h"

#include <algorithm>

namespace tessaro::exporter::rekordbox {
namespace {

constexpr std::array<std::uint32_t, 65> kPalette = {
    0x000000, 0x0000FF, 0x001CFF, 0x0038FF, 0x0054FF, 0x0070FF, 0x008CFF, 0x00A8FF, 0x00C4FF, 0x00E0FF, 0x00FFFF,
    0x00FFE8, 0x00FFD1, 0x00FFBA, 0x00FFA3, 0x00FF8C, 0x00FF75, 0x00FF5E, 0x00FF47, 0x00FF30, 0x00FF1A, 0x00FF00,
    0x1AFF00, 0x33FF00, 0x4DFF00, 0x66FF00, 0x80FF00, 0x99FF00, 0xB3FF00, 0xCCFF00, 0xE6FF00, 0xFFFF00, 0xFFE800,
    0xFFD100, 0xFFBA00, 0xFFA300, 0xFF8C00, 0xFF7500, 0xFF5E00, 0xFF4700, 0xFF3000, 0xFF1A00, 0xFF0000, 0xFF0017,
    0xFF002E, 0xFF0045, 0xFF005C, 0xFF0073, 0xFF008A, 0xFF00A1, 0xFF00B8, 0xFF00CF, 0xFF00E6, 0xFF00FF, 0xE600FF,
    0xCC00FF, 0xB300FF, 0x9900FF, 0x8000FF, 0x6600FF, 0x4D00FF, 0x3300FF, 0x1A00FF, 0x000000, 0xFFFFFF};

// Default colour codes of hot cues without one, by slot (slot 9 as slot 1, and so on).
constexpr std::array<std::uint8_t, 8> kDefaultSlotColourCodes = {43, 8, 23, 60, 19, 38, 1, 32};
constexpr std::uint8_t kHotLoopColourCode = 36;
constexpr std::uint16_t kNoLink = 0xFFFF;
constexpr std::uint32_t kNoMemoryCount = 0xFFFFFFFF;
constexpr std::uint32_t kNoLoop = 0xFFFFFFFF;
constexpr std::uint32_t kKindTail = 1000;

enum CueSlot : std::size_t { kDatHot, kDatMemory, kExtHot, kExtMemory, kExtendedHot, kExtendedMemory };

std::uint32_t colourOf(const CuePoint& cue) {
  if (cue.colorCode != 0) return cuePaletteColour(cue.colorCode);
  if (cue.slot == 0) return kPalette[0];
  if (cue.hasLoop) return kPalette[kHotLoopColourCode];
  if (cue.slot <= 16) return kPalette[kDefaultSlotColourCodes[(cue.slot - 1) % kDefaultSlotColourCodes.size()]];
  return kPalette[0];
}

CueEntry cueEntryOf(const CuePoint& cue) {
  CueEntry entry;
  entry.lenHeader = 28;
  entry.hotCue = cue.slot;
  entry.status = cue.activeLoop ? 4 : 0;
  entry.unknown1 = 0x10000;
  entry.orderFirst = kNoLink;
  entry.orderLast = kNoLink;
  entry.type = cue.hasLoop ? 2 : 1;
  entry.kindTail = kKindTail;
  entry.time = cue.timeMs;
  entry.loopTime = cue.hasLoop ? cue.loopEndMs : kNoLoop;
  entry.reserved.assign(16, 0);
  return entry;
}

CueEntryExt cueEntryExtOf(const CuePoint& cue) {
  CueEntryExt entry;
  entry.lenHeader = 16;
  entry.hotCue = cue.slot;
  entry.type = cue.hasLoop ? 2 : 1;
  entry.kindTail = kKindTail;
  entry.time = cue.timeMs;
  entry.loopTime = cue.hasLoop ? cue.loopEndMs : kNoLoop;
  entry.colorId = cue.colorId;
  entry.flag = 1;
  entry.pad.assign(6, 0);
  entry.loopNumerator = cue.loopNumerator;
  entry.loopDenominator = cue.loopDenominator;
  entry.comment = cue.comment;
  entry.hasColor = true;
  entry.colorCode = cue.colorCode;
  const std::uint32_t rgb = colourOf(cue);
  entry.colorR = static_cast<std::uint8_t>(rgb >> 16);
  entry.colorG = static_cast<std::uint8_t>(rgb >> 8);
  entry.colorB = static_cast<std::uint8_t>(rgb);
  entry.reserved.assign(40, 0);
  return entry;
}

// Memory-cue entries link to their neighbours in list order; hot-cue entries link nowhere.
void linkEntries(CueList& list) {
  if (list.cueType != 0) return;
  const std::size_t count = list.cues.size();
  for (std::size_t i = 0; i < count; ++i) {
    list.cues[i].orderFirst = i == 0 ? kNoLink : static_cast<std::uint16_t>(i - 1);
    list.cues[i].orderLast = i + 1 == count ? kNoLink : static_cast<std::uint16_t>(i + 1);
  }
  list.memoryCount = count == 0 ? kNoMemoryCount : static_cast<std::uint32_t>(count - 1);
}

}  // namespace

std::uint32_t cuePaletteColour(std::uint32_t colorCode) {
  return colorCode < kPalette.size() ? kPalette[colorCode] : 0;
}

AnlzSection newCueListSection(std::uint32_t cueType) {
  AnlzSection section;
  section.fourcc = "PCOB";
  section.lenHeader = 24;
  section.cue = CueList{};
  section.cue->cueType = cueType;
  return section;
}

AnlzSection newCueListExtSection(std::uint32_t cueType) {
  AnlzSection section;
  section.fourcc = "PCO2";
  section.lenHeader = 20;
  section.cueExt = CueListExt{};
  section.cueExt->cueType = cueType;
  return section;
}

std::array<AnlzSection, 6> buildCueSections(const std::vector<CuePoint>& cuePoints) {
  std::vector<CuePoint> sorted = cuePoints;
  // Hot cues first, by slot from high to low; then memory cues from latest to earliest.
  std::stable_sort(sorted.begin(), sorted.end(), [](const CuePoint& a, const CuePoint& b) {
    if ((a.slot != 0) != (b.slot != 0)) return a.slot != 0;
    if (a.slot != 0) return a.slot > b.slot;
    return a.timeMs > b.timeMs;
  });

  std::array<AnlzSection, 6> sections = {newCueListSection(1),    newCueListSection(0),
                                         newCueListSection(1),    newCueListSection(0),
                                         newCueListExtSection(1), newCueListExtSection(0)};
  for (const CuePoint& cue : sorted) {
    const std::size_t list = cue.slot == 0 ? kDatMemory : (cue.slot <= 3 ? kDatHot : kExtHot);
    sections[list].cue->cues.push_back(cueEntryOf(cue));
    sections[cue.slot == 0 ? kExtendedMemory : kExtendedHot].cueExt->cues.push_back(cueEntryExtOf(cue));
  }
  for (std::size_t list : {kDatHot, kDatMemory, kExtHot, kExtMemory}) linkEntries(*sections[list].cue);
  return sections;
}

}  // namespace tessaro::exporter::rekordbox
