// The six cue sections built from the application's cue points.
#include <gtest/gtest.h>

#include "rekordbox-addon/anlz/framing/anlz_reader.h"
#include "rekordbox-addon/anlz/framing/anlz_writer.h"
#include "rekordbox-addon/usb/cue_sections.h"

namespace tessaro::exporter::rekordbox {
namespace {

// Feeds small lists of cue points to buildCueSections and checks the six sections that come back
// in fixed positions. Sections 0 to 3 are plain lists that alternate between hot cues (type 1) and
// memory cues (type 0); sections 4 and 5 are the extended lists, hot and then memory. A hot cue
// thus appears in section 0 or 2 and again in 4, a memory cue in 1 and again in 5. The helpers
// build cues and reduce entries to slots or colours, and one test sends the sections through
// serializeDocument and parseDocument.
CuePoint hot(std::uint8_t slot, std::uint32_t timeMs) {
  CuePoint cue;
  cue.slot = slot;
  cue.timeMs = timeMs;
  return cue;
}

// Leaves the slot at its default, which is what sends the cue to the memory sections 1 and 5.
CuePoint memory(std::uint32_t timeMs, std::uint8_t colorId = 0) {
  CuePoint cue;
  cue.timeMs = timeMs;
  cue.colorId = colorId;
  return cue;
}

// Reads the plain list when the section has one and the extended list otherwise, so one of the two
// must be set.
std::vector<std::uint32_t> slotsOf(const AnlzSection& section) {
  std::vector<std::uint32_t> slots;
  if (section.cue) {
    for (const CueEntry& entry : section.cue->cues) slots.push_back(entry.hotCue);
  } else {
    for (const CueEntryExt& entry : section.cueExt->cues) slots.push_back(entry.hotCue);
  }
  return slots;
}

// Packs red into bits 16 to 23, green into 8 to 15 and blue into 0 to 7: 0xFF, 0x8C, 0x00 become
// 0xFF8C00.
std::uint32_t rgbOf(const CueEntryExt& entry) {
  return (std::uint32_t{entry.colorR} << 16) | (std::uint32_t{entry.colorG} << 8) | entry.colorB;
}

TEST(CueSections, EmptyListsCarryRekordboxDefaults) {
  const AnlzSection list = newCueListSection(1);
  EXPECT_EQ(list.fourcc, "PCOB");
  EXPECT_EQ(list.lenHeader, 24u);
  ASSERT_TRUE(list.cue);
  EXPECT_EQ(list.cue->cueType, 1u);
  EXPECT_EQ(list.cue->memoryCount, 0xFFFFFFFFu);
  const AnlzSection ext = newCueListExtSection(0);
  EXPECT_EQ(ext.fourcc, "PCO2");
  EXPECT_EQ(ext.lenHeader, 20u);
  ASSERT_TRUE(ext.cueExt);

  const auto sections = buildCueSections({});
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(sections[i].cue->cues.empty());
    EXPECT_EQ(sections[i].cue->memoryCount, 0xFFFFFFFFu);
    EXPECT_EQ(sections[i].cue->cueType, i % 2 == 0 ? 1u : 0u);
  }
  EXPECT_EQ(sections[4].cueExt->cueType, 1u);
  EXPECT_EQ(sections[5].cueExt->cueType, 0u);
}

TEST(CueSections, SortsSplitsAndLinksTheEntries) {
  // Hot cues come out by falling slot whatever their times: slots 2 and 1 go to section 0, slot 5
  // to section 2, and the extended list holds all three as 5, 2, 1.
  const auto sections = buildCueSections({memory(5000), hot(2, 300), memory(10000), hot(5, 100), hot(1, 200)});
  EXPECT_EQ(slotsOf(sections[0]), (std::vector<std::uint32_t>{2, 1}));
  EXPECT_EQ(slotsOf(sections[2]), (std::vector<std::uint32_t>{5}));
  EXPECT_EQ(slotsOf(sections[4]), (std::vector<std::uint32_t>{5, 2, 1}));

  const CueList& memories = *sections[1].cue;
  ASSERT_EQ(memories.cues.size(), 2u);
  // Memory cues run from the latest time to the earliest, the reverse of the input here.
  EXPECT_EQ(memories.cues[0].time, 10000u);
  // The order fields link neighbours by index, with 0xFFFF where there is none: entry 0 points on
  // to 1, and entry 1 points back to 0.
  EXPECT_EQ(memories.cues[0].orderFirst, 0xFFFF);
  EXPECT_EQ(memories.cues[0].orderLast, 1);
  EXPECT_EQ(memories.cues[1].orderFirst, 0);
  EXPECT_EQ(memories.cues[1].orderLast, 0xFFFF);
  // Two entries give 1 and an empty list gives 0xFFFFFFFF, which is the size minus one in wrapping
  // 32-bit arithmetic. Hot lists keep 0xFFFFFFFF even when they have entries.
  EXPECT_EQ(memories.memoryCount, 1u);
  EXPECT_TRUE(sections[3].cue->cues.empty());
  EXPECT_EQ(sections[3].cue->memoryCount, 0xFFFFFFFFu);
  ASSERT_EQ(sections[5].cueExt->cues.size(), 2u);
  EXPECT_EQ(sections[5].cueExt->cues[0].time, 10000u);

  for (const CueEntry& entry : sections[0].cue->cues) {
    EXPECT_EQ(entry.orderFirst, 0xFFFF);
    EXPECT_EQ(entry.orderLast, 0xFFFF);
  }
  EXPECT_EQ(sections[0].cue->memoryCount, 0xFFFFFFFFu);
}

TEST(CueSections, EqualMemoryTimesKeepTheirOrder) {
  // The colour ids tell the two cues at 700 ms apart: 900 comes first, then ids 1 and 2 in input
  // order, so the falling sort has to be stable.
  const auto sections = buildCueSections({memory(700, 1), memory(700, 2), memory(900, 3)});
  const auto& entries = sections[5].cueExt->cues;
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].colorId, 3);
  EXPECT_EQ(entries[1].colorId, 1);
  EXPECT_EQ(entries[2].colorId, 2);
}

TEST(CueSections, EntryFieldsFollowRekordbox) {
  CuePoint loop = hot(1, 1000);
  loop.hasLoop = true;
  loop.activeLoop = true;
  loop.loopEndMs = 3000;
  loop.comment = "drop";
  loop.loopNumerator = 1;
  loop.loopDenominator = 2;
  const auto sections = buildCueSections({loop, memory(42)});

  const CueEntry& entry = sections[0].cue->cues.at(0);
  EXPECT_EQ(entry.lenHeader, 28u);
  EXPECT_EQ(entry.status, 4u);
  EXPECT_EQ(entry.unknown1, 0x10000u);
  EXPECT_EQ(entry.type, 2);
  EXPECT_EQ(entry.kindTail, 1000u);
  EXPECT_EQ(entry.loopTime, 3000u);
  EXPECT_EQ(entry.reserved, Bytes(16, 0));
  // A cue without a loop has type 1 instead of 2, and its loop time is all ones, since 0 would be
  // a valid position.
  const CueEntry& plain = sections[1].cue->cues.at(0);
  EXPECT_EQ(plain.type, 1);
  EXPECT_EQ(plain.status, 0u);
  EXPECT_EQ(plain.loopTime, 0xFFFFFFFFu);

  const CueEntryExt& ext = sections[4].cueExt->cues.at(0);
  EXPECT_EQ(ext.lenHeader, 16u);
  EXPECT_EQ(ext.flag, 1);
  EXPECT_EQ(ext.pad, Bytes(6, 0));
  EXPECT_EQ(ext.comment, "drop");
  EXPECT_EQ(ext.loopDenominator, 2);
  EXPECT_TRUE(ext.hasColor);
  EXPECT_EQ(ext.reserved, Bytes(40, 0));

  // The sections go through the writer and reader unchanged.
  AnlzDocument document;
  document.sections.assign(sections.begin(), sections.end());
  const AnlzDocument read = parseDocument(serializeDocument(document));
  ASSERT_EQ(read.sections.size(), 6u);
  EXPECT_EQ(read.sections[4].cueExt->cues.at(0).comment, "drop");
  EXPECT_EQ(read.sections[1].cue->cues.at(0).time, 42u);
  // Comparing the bytes of both documents also covers the fields that are not checked one by one.
  EXPECT_EQ(serializeDocument(read), serializeDocument(document));
}

TEST(CueSections, ColoursFromCodesDefaultsAndLoops) {
  struct Case {
    CuePoint cue;
    std::uint32_t rgb;
    std::uint8_t code;
  };
  CuePoint hotLoop = hot(1, 0);
  hotLoop.hasLoop = true;
  hotLoop.loopEndMs = 10;
  CuePoint coded = hot(3, 0);
  coded.colorCode = 64;
  CuePoint black = hot(4, 0);
  black.colorCode = 63;
  CuePoint memoryCoded = memory(0);
  memoryCoded.colorCode = 1;
  // Without a code, a loop has its own colour, slots 1 and 9 share a default, and slot 17 lies
  // past the defaults and gives black. A code replaces the default, so slot 4 with code 63 is
  // black by choice.
  const std::vector<Case> cases = {
      {hotLoop, 0xFF8C00, 0},   {hot(1, 0), 0xFF0017, 0}, {hot(2, 0), 0x00C4FF, 0}, {hot(9, 0), 0xFF0017, 0},
      {hot(16, 0), 0xFFE800, 0}, {hot(17, 0), 0x000000, 0}, {memory(0), 0x000000, 0}, {coded, 0xFFFFFF, 64},
      {black, 0x000000, 63},     {memoryCoded, 0x0000FF, 1},
  };
  for (const Case& c : cases) {
    const auto sections = buildCueSections({c.cue});
    // Slot 0 marks a memory cue, whose extended entry is in section 5; other slots are looked up
    // in section 4.
    const CueEntryExt& entry = c.cue.slot == 0 ? sections[5].cueExt->cues.at(0) : sections[4].cueExt->cues.at(0);
    EXPECT_EQ(rgbOf(entry), c.rgb) << "slot " << int{c.cue.slot} << " code " << int{c.cue.colorCode};
    EXPECT_EQ(entry.colorCode, c.code);
    EXPECT_TRUE(entry.hasColor);
  }
  // 64 is the highest code used above; one past it gives black instead of reading beyond the
  // palette.
  EXPECT_EQ(cuePaletteColour(65), 0u);
}

}  // namespace
}  // namespace tessaro::exporter::rekordbox
