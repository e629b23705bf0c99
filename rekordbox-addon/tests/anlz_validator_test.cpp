// Validation findings, their lists, order and exact texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "rekordbox-addon/anlz/validation/anlz_validator.h"
#include "rekordbox-addon/tests/anlz_test_bytes.h"

namespace tessaro::exporter::rekordbox {
namespace {

using testing::anlzFile;
using testing::TestBytes;

// One finding as text: list, code, section, offset and message.
std::string describe(const char* list, const AnlzIssue& issue) {
  // A finding without a section or an offset prints "-" in that place, so every expected string
  // has the same number of fields before the bar.
  std::ostringstream text;
  text << list << " " << issue.code << " " << issue.file << " " << issue.section.value_or("-") << " ";
  if (issue.offset) {
    text << *issue.offset;
  } else {
    text << "-";
  }
  text << " | " << issue.message;
  return text.str();
}

// Errors come before warnings whatever order the validator found them in, but the order inside
// each list is kept. Expected lists must therefore name their errors first.
std::vector<std::string> findings(const Bytes& file, int fileKind) {
  ValidationReport report;
  validateAnlzBuffer(file, fileKind, report);
  std::vector<std::string> all;
  for (const AnlzIssue& issue : report.errors) all.push_back(describe("error", issue));
  for (const AnlzIssue& issue : report.warnings) all.push_back(describe("warning", issue));
  return all;
}

// A DAT file's obligatory "PVBR" followed by `more` sections.
Bytes datWith(const Bytes& more) {
  // The PVBR section takes 12 + 4 = 16 bytes after the 28-byte file header, so `more` starts at
  // offset 44. The "@44" in the expected texts comes from this; changing the section's size shifts
  // all of them.
  return anlzFile(TestBytes().section("PVBR", 16, TestBytes().u32(0)).bytes(more));
}

// The header is 20 bytes long, so behind datWith the first column lies at 44 + 20 = 64 and column
// n at 64 + n.
Bytes preview(const char* code, const Bytes& columns) {
  return TestBytes().section(code, 20, TestBytes().u32(static_cast<std::uint32_t>(columns.size())).u32(0x10000).bytes(columns));
}

// lenHeader must be at least 24, because the subtraction for the padding is unsigned and would
// wrap to a huge count. The case with a 20-byte header therefore builds its section by hand.
// Entries are 8 bytes each, so behind datWith beat 1 of a 24-byte header lies at 44 + 24 + 8 = 76.
Bytes beatGrid(std::uint32_t lenHeader, std::initializer_list<std::uint16_t> tempos) {
  TestBytes body;
  body.u32(0).u32(0x80000).u32(static_cast<std::uint32_t>(tempos.size()));
  body.zeros(lenHeader - 24);
  std::uint32_t time = 0;
  for (std::uint16_t tempo : tempos) body.u16(1).u16(tempo).u32(time += 500);
  return TestBytes().section("PQTZ", lenHeader, body);
}

// The body is 12 bytes for both codes, so each list is 24 bytes long. With PCOB the final word
// belongs to the header; with PCO2, whose header ends at 20, it follows the header. Both counts
// are zero, so neither list has entries.
Bytes cueList(const char* code, std::uint32_t type) {
  return TestBytes().section(code, code[3] == 'B' ? 24 : 20, TestBytes().u32(type).u16(0).u16(0).u32(0xFFFFFFFF));
}

// A cue entry that claims len_entry bytes and holds `stored` (40 unless said), zeros past its first 12.
Bytes cueEntry(std::uint32_t lenEntry, std::uint32_t stored = 0) {
  // Zero stands for "not given": cueEntry(0) still stores 40 bytes while claiming 0, and
  // cueEntry(41, 40) claims one byte more than it stores. An explicit `stored` must be at least
  // 12, the size of the fields written first.
  if (stored == 0) stored = std::max<std::uint32_t>(lenEntry, 40);
  return TestBytes().text("PCPT").u32(28).u32(lenEntry).zeros(stored - 12);
}

TEST(AnlzValidation, AFileAsRekordboxWritesItHasNoFindings) {
  // The values sit on accepted limits: 0x19 is height 25, 0xA5 is whiteness 5 and 0x0F is the
  // highest PWV2 byte. The hot cue list (type 1) precedes the memory list, and datWith supplies
  // the PVBR that a DAT file needs.
  const Bytes file = datWith(TestBytes()
                                 .bytes(beatGrid(24, {12800, 12800}))
                                 .bytes(preview("PWAV", {0x05, 0xA5, 0x19}))
                                 .bytes(preview("PWV2", {0x01, 0x0F}))
                                 .bytes(cueList("PCOB", 1))
                                 .bytes(cueList("PCOB", 0)));
  EXPECT_TRUE(findings(file, kDatFile).empty());
}

// `expected` is compared as a whole, so an additional finding, a missing one or a different order
// fails the case.
struct ValidationCase {
  const char* name;
  Bytes file;
  int fileKind;
  std::vector<std::string> expected;
};

TEST(AnlzValidation, ReportsEachFindingWithItsText) {
  // Both length words say 32 and the 16 extra bytes are the usual ones, so the header length is
  // the single deviation.
  Bytes longHeader = TestBytes().text("PMAI").u32(32).u32(32).bytes(testing::rekordboxHeaderExtra()).zeros(4);
  Bytes zeroHeaderExtra = TestBytes().text("PMAI").u32(28).u32(28).zeros(16);
  Bytes lengthOneShort = anlzFile({});
  // Byte 11 is the low byte of the big-endian file length at offsets 8 to 11, which turns 28 into
  // 27 without changing the buffer.
  lengthOneShort[11] = 27;
  // Offsets in the texts are absolute. A PWAV byte holds the height in its low five bits and the
  // whiteness in the top three: 0x1A is height 26, 0xE5 is whiteness 7 with height 5. For the
  // overlong cue entry, the list at 44 has a 24-byte header and a first entry of 40 bytes, so
  // entry 1 starts at 108 and its length field is at 116; 108 + 41 = 149 passes the end at 148.
  const std::vector<ValidationCase> cases = {
      {"dat without pvbr", anlzFile({}), kDatFile, {"error missingPvbr DAT - - | DAT: missing PVBR section"}},
      {"ext without pvbr", anlzFile({}), kExtFile, {}},
      {"2ex from any other kind", anlzFile({}), 7, {}},
      {"broken framing only", TestBytes().text("PMAI").u32(28).u32(28).zeros(17), kDatFile,
       {"error framing DAT - 28 | DAT: 1 trailing byte(s) at offset 28"}},
      {"header length 32", longHeader, kExtFile, {"error pmaiHeader EXT PMAI 4 | EXT PMAI@0: len_header 32, expected 28"}},
      {"file length one short", lengthOneShort, kExtFile,
       {"error pmaiHeader EXT PMAI 8 | EXT PMAI@8: file length 27, actual 28"}},
      {"zero header bytes", zeroHeaderExtra, kTwoExFile,
       {"error pmaiHeader 2EX PMAI 12 | 2EX PMAI@12: header extra 00000000000000000000000000000000, expected "
        "00000001000100000001000000000000"}},
      {"blank pwav", datWith(preview("PWAV", {0x00, 0xE0, 0x00})), kDatFile,
       {"warning blankPreview DAT PWAV 44 | DAT PWAV@44: preview is entirely blank; players rebuild it from the audio"}},
      {"pwav heights", datWith(preview("PWAV", {0x1A, 0x01, 0x02, 0x19, 0x00})), kDatFile,
       {"error pwavHeight DAT PWAV 64 | DAT PWAV@44 column 0: height 26 outside 2..25",
        "error pwavHeight DAT PWAV 65 | DAT PWAV@44 column 1: height 1 outside 2..25",
        "error zeroColumn DAT PWAV 68 | DAT PWAV@44 column 4: zero column"}},
      {"pwav whiteness once", datWith(preview("PWAV", {0xA5, 0xE5, 0xC5, 0xE5})), kDatFile,
       {"warning pwavWhiteness DAT PWAV 65 | DAT PWAV@44 column 1: whiteness 7 above 5, never written by rekordbox"}},
      {"pwv2 whiteness", datWith(preview("PWV2", {0x10, 0x0F, 0x00})), kDatFile,
       {"error pwv2Whiteness DAT PWV2 64 | DAT PWV2@44 column 0: byte 0x10 > 15 (whiteness bits set)",
        "error zeroColumn DAT PWV2 66 | DAT PWV2@44 column 2: zero column"}},
      {"tempo too low", datWith(beatGrid(24, {12000, 3999, 1000})), kDatFile,
       {"warning bpmRange DAT PQTZ 76 | DAT PQTZ@44 beat 1: tempo 39.99 BPM outside 40..499"}},
      {"tempo formats", anlzFile(TestBytes().bytes(beatGrid(24, {12850})).bytes(beatGrid(24, {4000, 49900, 50000}))),
       kExtFile, {"warning bpmRange EXT PQTZ 100 | EXT PQTZ@60 beat 2: tempo 500 BPM outside 40..499"}},
      {"tempo with short header",
       datWith(TestBytes().section("PQTZ", 20, TestBytes().u32(0).u32(0).u32(1).u16(1).u16(100).u32(0))), kDatFile, {}},
      {"memory list first", datWith(TestBytes().bytes(cueList("PCOB", 0)).bytes(cueList("PCOB", 1)).bytes(cueList("PCO2", 0)).bytes(cueList("PCO2", 1))),
       kDatFile,
       {"error cueListOrder DAT PCOB 44 | DAT PCOB@44: memory list (type 0) precedes hot cue list (type 1)",
        "error cueListOrder DAT PCO2 92 | DAT PCO2@92: memory list (type 0) precedes hot cue list (type 1)"}},
      {"cue entry length 0", datWith(TestBytes().section("PCOB", 24, TestBytes().u32(1).u16(0).u16(3).u32(0).bytes(cueEntry(0)))),
       kDatFile,
       {"error cueEntryLength DAT PCOB 76 | DAT PCOB@44 entry 0 of 3: len_entry 0 below 40; the list ends there"}},
      {"cue entry past the section",
       datWith(TestBytes().section("PCOB", 24, TestBytes().u32(1).u16(0).u16(2).u32(0).bytes(cueEntry(40)).bytes(cueEntry(41, 40)))),
       kDatFile,
       {"error cueEntryLength DAT PCOB 116 | DAT PCOB@44 entry 1 of 2: len_entry 41 reaches past the section's end at 148; "
        "the list ends there"}},
      {"more cue entries counted than held",
       anlzFile(TestBytes().section("PCO2", 20, TestBytes().u32(0).u16(65535).u16(0).bytes(cueEntry(44)))), kExtFile,
       {"error cueEntryLength EXT PCO2 92 | EXT PCO2@28 entry 1 of 65535: lies past the section's end; the list ends there"}},
      {"phrases counted beyond the section",
       anlzFile(TestBytes().section("PSSI", 32, TestBytes().u32(24).u16(65535).zeros(14 + 24))), kExtFile,
       {"error phraseCount EXT PSSI 44 | EXT PSSI@28: 65535 phrases counted, 1 held in the section"}},
      {"whole cue entries and phrases", anlzFile(TestBytes()
                                                     .section("PCOB", 24, TestBytes().u32(1).u16(0).u16(2).u32(0).bytes(cueEntry(40)).bytes(cueEntry(56)))
                                                     .section("PSSI", 32, TestBytes().u32(24).u16(2).zeros(14 + 48))),
       kExtFile, {}},
  };
  // EXPECT_EQ lets the remaining cases run after a mismatch, and the name tells which one
  // differed.
  for (const ValidationCase& c : cases) EXPECT_EQ(findings(c.file, c.fileKind), c.expected) << c.name;
}

// Tempos are stored in hundredths of a BPM. These values need both decimals in the text, including
// the padding zero in 0.03, whereas 50000 in the table above prints as plain 500.
TEST(AnlzValidation, ABpmWithTwoDecimals) {
  const Bytes file = datWith(beatGrid(24, {12805, 3}));
  // The first tempo, 128.05 BPM, is in range, so the finding must point at beat 1.
  EXPECT_EQ(findings(file, kDatFile),
            std::vector<std::string>{"warning bpmRange DAT PQTZ 76 | DAT PQTZ@44 beat 1: tempo 0.03 BPM outside 40..499"});
  // 65535 is the largest tempo the 16-bit field can hold.
  const Bytes high = datWith(beatGrid(24, {65535}));
  EXPECT_EQ(findings(high, kDatFile),
            std::vector<std::string>{"warning bpmRange DAT PQTZ 68 | DAT PQTZ@44 beat 0: tempo 655.35 BPM outside 40..499"});
}

}  // namespace
}  // namespace tessaro::exporter::rekordbox
