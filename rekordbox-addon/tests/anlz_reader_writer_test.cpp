// The file header and section framing: the lenient reader, the strict framing walk and the writer.
#include <gtest/gtest.h>

#include <stdexcept>

#include "rekordbox-addon/anlz/framing/anlz_reader.h"
#include "rekordbox-addon/anlz/framing/anlz_writer.h"
#include "rekordbox-addon/anlz/validation/anlz_validator.h"
#include "rekordbox-addon/tests/anlz_test_bytes.h"
#include "rekordbox-addon/usb/cue_sections.h"

namespace tessaro::exporter::rekordbox {
namespace {

using testing::anlzFile;
using testing::hexOf;
using testing::rekordboxHeaderExtra;
using testing::TestBytes;

TEST(AnlzModel, DefaultsAndDeepCopies) {
  const AnlzDocument document;
  EXPECT_EQ(document.lenHeader, 28u);
  EXPECT_TRUE(document.headerExtra.empty());
  EXPECT_TRUE(document.sections.empty());
  const AnlzSection section;
  EXPECT_EQ(section.fourcc, "");
  EXPECT_EQ(section.lenHeader, 12u);
  EXPECT_FALSE(section.beatGrid || section.path || section.cue || section.song || section.seekTable);
  EXPECT_EQ(CueList{}.memoryCount, 0xFFFFFFFFu);
  EXPECT_TRUE(SongStructure{}.masked);
  EXPECT_EQ(VocalData{}.frameSize, 1024);
  EXPECT_EQ(VocalData{}.sampleRate, 22050);
  EXPECT_EQ(VocalData{}.version, 1);
  EXPECT_EQ(SeekEntry{}.blockSize, 4096);
  EXPECT_EQ(BeatGrid{}.unknown2, 0x00080000u);

  AnlzDocument source;
  source.sections.push_back(newCueListSection(1));
  source.sections[0].cue->cues.push_back(CueEntry{});
  AnlzDocument copy = source;
  copy.sections[0].cue->cues[0].time = 99;
  copy.sections[0].cue->cues.push_back(CueEntry{});
  EXPECT_EQ(source.sections[0].cue->cues.size(), 1u);
  EXPECT_EQ(source.sections[0].cue->cues[0].time, 0u);
}

TEST(AnlzWriter, ComputesTheFileHeader) {
  EXPECT_EQ(hexOf(serializeDocument(AnlzDocument{})), hexOf(TestBytes().text("PMAI").u32(28).u32(28).zeros(16)));

  AnlzDocument shortHeader;
  shortHeader.lenHeader = 10;
  EXPECT_EQ(hexOf(serializeDocument(shortHeader)), hexOf(TestBytes().text("PMAI").u32(12).u32(12)));

  AnlzDocument longExtra;
  longExtra.headerExtra = Bytes(20, 0x11);
  EXPECT_EQ(hexOf(serializeDocument(longExtra)), hexOf(TestBytes().text("PMAI").u32(32).u32(32).bytes(Bytes(20, 0x11))));
}

// Found by the rekordbox_anlz fuzz target: a cue list whose header is longer than the fields the
// typed body keeps was written with len_tag below len_header, so a file that validated was written
// into one whose framing is broken. Such a section is now zero-filled up to its header length.
TEST(AnlzWriter, ASectionIsNeverWrittenShorterThanItsHeader) {
  const Bytes file = anlzFile(TestBytes().section("PCO2", 56, TestBytes().u32(0).u16(0).u16(0).zeros(38)));
  ValidationReport before;
  validateAnlzBuffer(file, kExtFile, before);
  ASSERT_TRUE(before.errors.empty());
  const Bytes written = serializeDocument(parseDocument(file));
  EXPECT_EQ(hexOf(written), hexOf(anlzFile(TestBytes().section("PCO2", 56, TestBytes().u32(0).u16(0).u16(0).zeros(36)))));
  ValidationReport after;
  validateAnlzBuffer(written, kExtFile, after);
  EXPECT_TRUE(after.errors.empty());
  EXPECT_EQ(serializeDocument(parseDocument(written)), written);
}

TEST(AnlzWriter, RefusesAHeaderLengthThatOnlyAsksForPadding) {
  AnlzDocument document;
  document.lenHeader = 0xFFFFFFFF;
  EXPECT_THROW(serializeDocument(document), std::length_error);
  document.lenHeader = 65536;
  EXPECT_THROW(serializeDocument(document), std::length_error);
  // The header bytes a document carries are its own, whatever their number.
  document.headerExtra = Bytes(65524, 0);
  EXPECT_EQ(serializeDocument(document).size(), 65536u);
  document.lenHeader = 65535;
  document.headerExtra.clear();
  EXPECT_EQ(serializeDocument(document).size(), 65535u);
}

// A document with every section kind, laid out as a rekordbox DAT/EXT mixture.
Bytes everyKindFile() {
  TestBytes sections;
  sections.section("PPTH", 16, TestBytes().u32(6).u16('/').u16('a').u16(0));
  sections.section("PVBR", 16, TestBytes().u32(0).u32(1).u32(2));
  sections.section("PQTZ", 24, TestBytes().u32(0).u32(0x80000).u32(1).u16(1).u16(12000).u32(0));
  sections.section("PWAV", 20, TestBytes().u32(2).u32(0x10000).bytes({0x05, 0x19}));
  sections.section("PCOB", 24, TestBytes().u32(1).u16(0).u16(0).u32(0xFFFFFFFF));
  sections.section("PCO2", 20, TestBytes().u32(0).u16(0).u16(0));
  sections.section("PQT2", 56, TestBytes().zeros(28).u32(1).zeros(12).u8(1).u8(2));
  sections.section("PWVC", 14, TestBytes().u16(0).u16(1).u16(2).u16(3));
  sections.section("PVDI", 24, TestBytes().u16(0).u16(1024).u16(22050).u16(1).u32(2).bytes({1, 2}));
  sections.section("PVB2", 32, TestBytes().u16(0).u16(0).u64(1).u32(0).u32(20));
  return anlzFile(sections);
}

TEST(AnlzRoundTrip, AWellFormedFileIsWrittenBackByteForByte) {
  const Bytes file = everyKindFile();
  const AnlzDocument document = parseDocument(file);
  EXPECT_EQ(document.lenHeader, 28u);
  EXPECT_EQ(document.headerExtra, rekordboxHeaderExtra());
  ASSERT_EQ(document.sections.size(), 10u);
  EXPECT_EQ(document.sections[0].path, "/a");
  EXPECT_TRUE(document.sections[3].generic);
  EXPECT_TRUE(document.sections[9].seekTable);
  EXPECT_EQ(hexOf(serializeDocument(document)), hexOf(file));

  // Bytes after the last section are not written, and len_file is recomputed.
  Bytes trailing = file;
  trailing.insert(trailing.end(), {9, 9, 9});
  EXPECT_EQ(hexOf(serializeDocument(parseDocument(trailing))), hexOf(file));
}

TEST(AnlzReader, IsLenientAboutTruncatedAndOddFiles) {
  const AnlzDocument empty = parseDocument({});
  EXPECT_EQ(empty.lenHeader, 0u);
  EXPECT_TRUE(empty.sections.empty());

  EXPECT_TRUE(parseDocument(anlzFile({})).sections.empty());

  // len_file below the real length: sections are taken while a whole header fits below it.
  const Bytes two = TestBytes().section("PWAV", 12, TestBytes().bytes({1, 2, 3})).section("PWV2", 12, TestBytes().u8(4));
  Bytes shortLength = anlzFile(two);
  shortLength[11] = 28 + 15 + 11;  // the second header does not fit
  const AnlzDocument firstOnly = parseDocument(shortLength);
  ASSERT_EQ(firstOnly.sections.size(), 1u);
  EXPECT_EQ(firstOnly.sections[0].data, (Bytes{1, 2, 3}));

  // A section with len_tag 8 ends the walk; the ones before it stay.
  const AnlzDocument stopped =
      parseDocument(anlzFile(TestBytes().section("PWAV", 12, TestBytes().u8(1)).text("PWV2").u32(12).u32(8).u32(0)));
  ASSERT_EQ(stopped.sections.size(), 1u);

  // A section that runs past the buffer keeps the bytes there are.
  Bytes cut = anlzFile(TestBytes().section("PWAV", 12, TestBytes().bytes({1, 2, 3, 4})));
  cut.resize(cut.size() - 2);
  const AnlzDocument partial = parseDocument(cut);
  ASSERT_EQ(partial.sections.size(), 1u);
  EXPECT_EQ(partial.sections[0].data, (Bytes{1, 2}));
}

struct FramingCase {
  const char* name;
  Bytes file;
  const char* label;
  std::optional<std::string> message;
  std::optional<std::string> section;
  std::uint64_t offset;
};

TEST(AnlzFramingCheck, ReportsTheFirstFault) {
  Bytes pwv3At1232 = anlzFile(TestBytes().section("PWAV", 12, Bytes(1232 - 28 - 12, 0x05)).text("PWV3").u32(24).u32(12));
  Bytes headerPastEnd = TestBytes().text("PMAI").u32(100).u32(50).zeros(38);
  const std::vector<FramingCase> cases = {
      {"empty", {}, "DAT", "DAT: missing PMAI magic at offset 0", "PMAI", 0},
      {"wrong magic", TestBytes().text("PMAX").u32(28).u32(28).zeros(16), "EXT", "EXT: missing PMAI magic at offset 0",
       "PMAI", 0},
      {"header only", anlzFile({}), "DAT", std::nullopt, std::nullopt, 0},
      {"bad lengths", pwv3At1232, "EXT", "EXT: section PWV3 at offset 1232 has bad lengths (header 24, tag 12)", "PWV3",
       1232},
      {"tag 8", anlzFile(TestBytes().text("PWAV").u32(12).u32(8).u32(0)), "2EX",
       "2EX: section PWAV at offset 28 has bad lengths (header 12, tag 8)", "PWAV", 28},
      {"header past the end", headerPastEnd, "DAT", "DAT: -50 trailing byte(s) at offset 100", std::nullopt, 100},
      {"three trailing bytes", anlzFile(TestBytes().section("PWAV", 12, {}).bytes({1, 2, 3})), "DAT",
       "DAT: 3 trailing byte(s) at offset 40", std::nullopt, 40},
  };
  for (const FramingCase& c : cases) {
    AnlzFraming framing;
    const std::optional<AnlzIssue> issue = checkFraming(c.file, c.label, framing);
    ASSERT_EQ(issue.has_value(), c.message.has_value()) << c.name;
    if (!issue) continue;
    EXPECT_EQ(issue->code, "framing") << c.name;
    EXPECT_EQ(issue->message, *c.message) << c.name;
    EXPECT_EQ(issue->file, c.label) << c.name;
    EXPECT_EQ(issue->section, c.section) << c.name;
    EXPECT_EQ(issue->offset, c.offset) << c.name;
  }
}

TEST(AnlzFramingCheck, IgnoresTheStatedFileLengthAndListsEverySection) {
  Bytes file = anlzFile(TestBytes().section("PWAV", 12, Bytes(3, 1)).section("PWV2", 16, Bytes(6, 1)));
  file[11] = 0;  // len_file is compared by the validator, not by the walk
  AnlzFraming framing;
  EXPECT_FALSE(checkFraming(file, "DAT", framing));
  ASSERT_EQ(framing.sections.size(), 2u);
  EXPECT_EQ(framing.sections[1].fourcc, "PWV2");
  EXPECT_EQ(framing.sections[1].offset, 43u);
  EXPECT_EQ(framing.sections[1].lenHeader, 16u);
  EXPECT_EQ(framing.sections[1].lenTag, 18u);
}

}  // namespace
}  // namespace tessaro::exporter::rekordbox
