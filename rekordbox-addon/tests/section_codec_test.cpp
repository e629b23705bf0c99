// Section bodies written byte for byte from the file layouts, and read back.
#include <gtest/gtest.h>

#include <stdexcept>

#include "rekordbox-addon/anlz/bytes/utf16be_text.h"
#include "rekordbox-addon/anlz/codecs/section_body_codecs.h"
#include "rekordbox-addon/anlz/codecs/section_codec.h"
#include "rekordbox-addon/anlz/framing/anlz_reader.h"
#include "rekordbox-addon/anlz/framing/anlz_writer.h"
#include "rekordbox-addon/tests/anlz_test_bytes.h"

namespace tessaro::exporter::rekordbox {
namespace {

using testing::anlzFile;
using testing::hexOf;
using testing::TestBytes;

// Where the section starts in a file from serializeDocument. The byte comparisons below rest on
// it: if the writer's file header had another length, writtenSection would cut at the wrong place
// and the expected layouts would no longer line up.
constexpr std::size_t kFileHeaderBytes = 28;

// The bytes of one section as the writer lays it out in a file.
Bytes writtenSection(const AnlzSection& section) {
  // With a single section in the document, what follows the file header is that section alone,
  // including its own 12-byte head of code, header length and total length. The iterator
  // arithmetic needs a file of at least 28 bytes.
  AnlzDocument document;
  document.sections.push_back(section);
  const Bytes file = serializeDocument(document);
  return Bytes(file.begin() + kFileHeaderBytes, file.end());
}

// The one section the reader finds in a file made of `sectionBytes`.
AnlzSection readSection(const Bytes& sectionBytes) {
  AnlzDocument document = parseDocument(anlzFile(sectionBytes));
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so cannot be
  // used in a function that returns one. The empty section returned below keeps front() from being
  // called on an empty vector.
  EXPECT_EQ(document.sections.size(), 1u);
  return document.sections.empty() ? AnlzSection{} : document.sections.front();
}

// Compares hex text, so that a failure prints both sides as readable bytes. It is a macro so that
// gtest reports the line of the test and not that of a shared helper.
#define EXPECT_BYTES(actual, expected) EXPECT_EQ(hexOf(actual), hexOf(expected))

TEST(BeatGridSection, WritesItsLayoutAndReadsItBack) {
  AnlzSection section;
  section.fourcc = "PQTZ";
  // 24 is the 12-byte head plus three 32-bit fields: unknown1, unknown2 and the beat count. Two
  // beats of 8 bytes bring the total to 40.
  section.lenHeader = 24;
  // The four different bytes of 0x01020304 make a swapped byte order visible. The beat count is
  // not set here; the writer takes it from the list.
  section.beatGrid = BeatGrid{0x01020304, 0x0008FFFB, {{1, 12800, 0}, {2, 12800, 469}}};
  const Bytes expected = TestBytes()
                             .text("PQTZ").u32(24).u32(40)
                             .u32(0x01020304).u32(0x0008FFFB).u32(2)
                             .u16(1).u16(12800).u32(0)
                             .u16(2).u16(12800).u32(469);
  EXPECT_BYTES(writtenSection(section), expected);

  const AnlzSection read = readSection(expected);
  ASSERT_TRUE(read.beatGrid);
  EXPECT_EQ(read.lenHeader, 24u);
  EXPECT_EQ(read.beatGrid->unknown1, 0x01020304u);
  EXPECT_EQ(read.beatGrid->unknown2, 0x0008FFFBu);
  ASSERT_EQ(read.beatGrid->beats.size(), 2u);
  EXPECT_EQ(read.beatGrid->beats[1].beatNumber, 2);
  EXPECT_EQ(read.beatGrid->beats[1].tempo, 12800);
  EXPECT_EQ(read.beatGrid->beats[1].time, 469u);
  EXPECT_BYTES(writtenSection(read), expected);
}

// A count that claims more beats than the body holds gives no phantom zero beats, so none are
// written back either.
TEST(BeatGridSection, CountsOnlyTheBeatsItsBodyHolds) {
  // The beats kept are the smaller of the declared count and the whole 8-byte beats present. {3,
  // 1, 4, 1} declares three but has 12 bytes, which hold one beat and a 4-byte rest; in {1, 3, 0,
  // 1} the count is the limit and two stored beats are left out.
  struct Case {
    std::uint32_t declared;
    std::size_t bodyBeats;
    std::size_t extraBytes;
    std::size_t expectedBeats;
  };
  for (const Case& c : {Case{5, 0, 0, 0}, Case{3, 1, 4, 1}, Case{2, 2, 0, 2}, Case{1, 3, 0, 1}}) {
    TestBytes body;
    body.u32(7).u32(0x80000).u32(c.declared);
    // The added 1 keeps each time above zero (1, 501, 1001), so a beat with time 0 after reading
    // can only have been made up by the reader.
    for (std::size_t i = 0; i < c.bodyBeats; ++i) body.u16(1).u16(12000).u32(static_cast<std::uint32_t>(500 * i + 1));
    body.zeros(c.extraBytes);
    const AnlzSection read = readSection(TestBytes().section("PQTZ", 24, body));
    ASSERT_TRUE(read.beatGrid);
    ASSERT_EQ(read.beatGrid->beats.size(), c.expectedBeats) << "declared " << c.declared;
    for (const Beat& beat : read.beatGrid->beats) EXPECT_NE(beat.time, 0u);
    const Bytes rewritten = writtenSection(read);
    // The size follows the beats that were kept, so neither the 4-byte rest of the second case nor
    // the two uncounted beats of the last one come back on writing.
    EXPECT_EQ(rewritten.size(), 24 + 8 * c.expectedBeats);
  }
}

TEST(ExtBeatGridSection, WritesItsLayoutAndCountsOnlyWholeEntries) {
  AnlzSection section;
  section.fourcc = "PQT2";
  // 56 is the 12-byte head, 12 bytes for pad1, unknown1 and pad2, 16 for the two reference beats,
  // and 16 for the entry count and unknown3 to unknown5. Two 2-byte entries make the total 60.
  section.lenHeader = 56;
  section.extBeatGrid = ExtBeatGrid{};
  ExtBeatGrid& grid = *section.extBeatGrid;
  grid.pad1 = 0;
  grid.unknown1 = 0x01000002;
  grid.pad2 = 0;
  grid.refBeats = {Beat{1, 12800, 100}, Beat{4, 12800, 60100}};
  grid.unknown3 = 0x00AA;
  grid.unknown4 = 0x00BB;
  grid.unknown5 = 0x00CC;
  grid.beats = {{3, 231}, {0, 1}};
  const Bytes expected = TestBytes()
                             .text("PQT2").u32(56).u32(60)
                             .u32(0).u32(0x01000002).u32(0)
                             .u16(1).u16(12800).u32(100)
                             .u16(4).u16(12800).u32(60100)
                             .u32(2).u32(0xAA).u32(0xBB).u32(0xCC)
                             .u8(3).u8(231).u8(0).u8(1);
  EXPECT_BYTES(writtenSection(section), expected);

  // The same section claiming five entries, with one odd byte at its end.
  Bytes claimsFive = expected;
  // Low byte of the big-endian entry count: 12 bytes of head, then 28 of pads, unknown1 and
  // reference beats, then the last of the count's four bytes.
  claimsFive[12 + 28 + 3] = 5;
  claimsFive.push_back(9);
  // The section length sits in bytes 8 to 11. The new size is 61, which fits in the last of them,
  // so the other three stay zero. Without this update the appended byte would lie outside the
  // section.
  claimsFive[11] = static_cast<std::uint8_t>(claimsFive.size());
  const AnlzSection read = readSection(claimsFive);
  ASSERT_TRUE(read.extBeatGrid);
  // Five bytes remain after the fixed fields. At two bytes an entry they hold two whole entries,
  // whatever the count of five says.
  ASSERT_EQ(read.extBeatGrid->beats.size(), 2u);
  EXPECT_EQ(read.extBeatGrid->beats[0].beat, 3);
  EXPECT_EQ(read.extBeatGrid->beats[0].unknown, 231);
  EXPECT_EQ(read.extBeatGrid->refBeats[1].time, 60100u);
  // Writing gives the original section again: the count is back to 2 and the odd byte is gone.
  EXPECT_BYTES(writtenSection(read), expected);
}

// The text length counts bytes and includes the terminator: '/', e-acute, two surrogates and the
// zero unit are five units, so 10 bytes, and 16 + 10 gives the total of 26.
TEST(PathSection, WritesUtf16BigEndianWithTerminator) {
  AnlzSection section;
  section.fourcc = "PPTH";
  section.lenHeader = 16;
  // The last four bytes are U+1D11E. Less 0x10000 that is 0xD11E, whose upper ten bits give 0xD800
  // + 0x34 = 0xD834 and whose lower ten give 0xDC00 + 0x11E = 0xDD1E. The e-acute stands in the
  // literal as itself, so the compiler must encode narrow strings as UTF-8.
  section.path = "/é\xF0\x9D\x84\x9E";  // e-acute and a character outside the Basic Multilingual Plane
  const Bytes expected = TestBytes()
                             .text("PPTH").u32(16).u32(26)
                             .u32(10)
                             .u16('/').u16(0x00E9).u16(0xD834).u16(0xDD1E).u16(0);
  EXPECT_BYTES(writtenSection(section), expected);
  EXPECT_EQ(readSection(expected).path, section.path);
}

TEST(PathSection, ReadsLenientlyAndWritesAnEmptyPath) {
  // Neither 0 nor 1 byte holds a whole UTF-16 unit, so the path is present but empty, and the 'x'
  // lying beyond the stated length is not read.
  for (std::uint32_t length : {0u, 1u}) {
    const AnlzSection read = readSection(TestBytes().section("PPTH", 16, TestBytes().u32(length).u16('x').u16(0)));
    ASSERT_TRUE(read.path);
    EXPECT_EQ(*read.path, "");
  }
  // A zero unit inside the text disappears and joins its neighbours.
  const AnlzSection joined =
      readSection(TestBytes().section("PPTH", 16, TestBytes().u32(8).u16('a').u16(0).u16('b').u16(0)));
  // Such a path does not survive a round trip byte for byte: the 8 bytes read here become 6 when
  // "ab" is written with its terminator.
  EXPECT_EQ(joined.path, "ab");

  AnlzSection empty;
  empty.fourcc = "PPTH";
  empty.lenHeader = 16;
  empty.path = "";
  // An empty path still gets its terminator, so the text length is 2 and not 0.
  EXPECT_BYTES(writtenSection(empty), TestBytes().text("PPTH").u32(16).u32(18).u32(2).u16(0));
}

TEST(Utf16Text, SkipsStrayBytesAndKeepsLoneSurrogates) {
  // 0x80 is a UTF-8 continuation byte with no lead byte before it, so it yields no unit. The
  // escape ends at 'z' because that is not a hex digit.
  EXPECT_EQ(hexOf(utf8ToUtf16be("a\x80z")), hexOf(TestBytes().u16('a').u16('z')));
  // A sequence cut short by the end of the text uses the payload bits there are.
  EXPECT_EQ(hexOf(utf8ToUtf16be("\xC3")), hexOf(TestBytes().u16(0x03)));
  // A surrogate without its partner is encoded as a three-byte sequence of its own, which strict
  // UTF-8 decoders reject. The 'a' is a separate string because it is a hex digit and would
  // otherwise be taken into the \x80 escape.
  EXPECT_EQ(utf16beToUtf8(Bytes(TestBytes().u16(0xD800).u16('a'))), std::string("\xED\xA0\x80") + "a");
  EXPECT_EQ(utf16beToUtf8(Bytes(TestBytes().u16('a').u8('b'))), "a");
  EXPECT_EQ(utf16beToUtf8(Bytes(TestBytes().u8('a'))), "");
}

TEST(VbrSection, ReadsWholeWordsOnly) {
  // After the 4-byte unknown field only two bytes are left, half of a 32-bit index word, so the
  // index stays empty while the field before it is still read.
  const AnlzSection shortBody = readSection(TestBytes().section("PVBR", 16, TestBytes().u32(9).u16(1)));
  ASSERT_TRUE(shortBody.vbr);
  EXPECT_EQ(shortBody.vbr->unknown, 9u);
  EXPECT_TRUE(shortBody.vbr->index.empty());

  const Bytes expected = TestBytes().section("PVBR", 16, TestBytes().u32(0).u32(10).u32(0xFFFFFFFF));
  const AnlzSection read = readSection(expected);
  ASSERT_TRUE(read.vbr);
  EXPECT_EQ(read.vbr->index, (std::vector<std::uint32_t>{10, 0xFFFFFFFF}));
  EXPECT_BYTES(writtenSection(read), expected);
}

// Builds one PCPT entry of 40 fixed bytes plus `reserved` zeros, with len_entry set to match. The
// loop time is 4000 after the start. Callers that need a wrong length patch it afterwards with
// withEntryLength.
Bytes cueEntryBytes(std::uint32_t hotCue, std::uint32_t time, std::size_t reserved) {
  return TestBytes()
      .text("PCPT").u32(28).u32(static_cast<std::uint32_t>(40 + reserved))
      .u32(hotCue).u32(4).u32(0x10000)
      .u16(0xFFFF).u16(1)
      .u8(2).u8(0).u16(1000)
      .u32(time).u32(time + 4000)
      .zeros(reserved);
}

TEST(CueListSection, WritesItsLayoutAndReadsItBack) {
  // The two entries differ in length, 56 and 40 bytes, so the second is found only if the reader
  // steps by each entry's own len_entry and not by a fixed size.
  const Bytes expected = TestBytes().section(
      "PCOB", 24,
      TestBytes().u32(1).u16(0).u16(2).u32(0xFFFFFFFF).bytes(cueEntryBytes(1, 1000, 16)).bytes(cueEntryBytes(2, 9000, 0)));
  const AnlzSection read = readSection(expected);
  ASSERT_TRUE(read.cue);
  ASSERT_EQ(read.cue->cues.size(), 2u);
  const CueEntry& first = read.cue->cues[0];
  EXPECT_EQ(first.lenHeader, 28u);
  EXPECT_EQ(first.hotCue, 1u);
  EXPECT_EQ(first.status, 4u);
  EXPECT_EQ(first.unknown1, 0x10000u);
  EXPECT_EQ(first.orderFirst, 0xFFFF);
  EXPECT_EQ(first.orderLast, 1);
  EXPECT_EQ(first.type, 2);
  EXPECT_EQ(first.kindTail, 1000u);
  EXPECT_EQ(first.time, 1000u);
  EXPECT_EQ(first.loopTime, 5000u);
  EXPECT_EQ(first.reserved.size(), 16u);
  EXPECT_TRUE(read.cue->cues[1].reserved.empty());
  EXPECT_BYTES(writtenSection(read), expected);
}

// Overwrites the big-endian len_entry in bytes 8 to 11 of a copy, most significant byte first:
// 1000 becomes 00 00 03 E8. The entry itself keeps its size, so length and content disagree on
// purpose. The entry must have at least 12 bytes.
Bytes withEntryLength(Bytes entry, std::uint32_t lenEntry) {
  for (int i = 0; i < 4; ++i) entry[8 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(lenEntry >> (24 - 8 * i));
  return entry;
}

// The shortest PCP2 entry that still has its comment-length field: 44 bytes, with that length zero
// and no colour bytes behind it.
Bytes bareExtEntry(std::uint32_t hotCue) {
  return TestBytes().text("PCP2").u32(16).u32(44).u32(hotCue).u8(1).u8(0).u16(1000).u32(0).u32(0xFFFFFFFF)
      .u8(0).u8(1).zeros(6).u16(0).u16(0).u32(0);
}

// An entry shorter than the 40 bytes read from every entry, or reaching past its section, ends the
// list: what comes before it stays, and no count makes more entries than the bytes hold.
TEST(CueListSections, EntriesThatDoNotFitEndTheList) {
  // The count is passed separately from the entries so that a case can claim more than it
  // supplies. The section length, by contrast, fits the bytes given.
  const auto cueList = [](std::uint16_t count, const Bytes& entries) {
    return TestBytes().section("PCOB", 24, TestBytes().u32(1).u16(0).u16(count).u32(0xFFFFFFFF).bytes(entries));
  };
  // Needs a name because the cut-short case takes two iterators from it, and both must belong to
  // the same object.
  const Bytes whole = cueEntryBytes(1, 100, 0);
  const auto extList = [](std::uint16_t count, const Bytes& entries) {
    return TestBytes().section("PCO2", 20, TestBytes().u32(1).u16(count).u16(0).bytes(entries));
  };
  // hotCues lists the entries expected to survive, in order. The lengths 39 and 40 mark the two
  // sides of the limit: 39 ends the list, while an extended entry of 40 is accepted although its
  // comment-length field lies beyond that length.
  const struct {
    const char* name;
    Bytes section;
    std::vector<std::uint32_t> hotCues;
  } cases[] = {
      {"len_entry 0", cueList(3, withEntryLength(cueEntryBytes(3, 100, 0), 0)), {}},
      {"count 65535, one entry", cueList(65535, cueEntryBytes(1, 100, 16)), {1}},
      {"len_entry 39 after a whole one",
       cueList(2, TestBytes().bytes(cueEntryBytes(1, 100, 0)).bytes(withEntryLength(cueEntryBytes(2, 200, 0), 39))), {1}},
      {"len_entry past the section",
       cueList(2, TestBytes().bytes(cueEntryBytes(1, 100, 0)).bytes(withEntryLength(cueEntryBytes(2, 200, 0), 1000))), {1}},
      {"an entry cut short", cueList(1, Bytes(whole.begin(), whole.begin() + 30)), {}},
      {"ext len_entry 0", extList(3, withEntryLength(bareExtEntry(4), 0)), {}},
      {"ext count 65535, one entry", extList(65535, bareExtEntry(4)), {4}},
      {"ext len_entry 40", extList(1, withEntryLength(bareExtEntry(5), 40)), {5}},
  };
  for (const auto& c : cases) {
    const AnlzSection read = readSection(c.section);
    std::vector<std::uint32_t> hotCues;
    // A PCOB section fills `cue` and a PCO2 section fills `cueExt`, so one loop can check both
    // kinds by their hot cue numbers.
    if (read.cue) {
      for (const CueEntry& cue : read.cue->cues) hotCues.push_back(cue.hotCue);
    } else if (read.cueExt) {
      for (const CueEntryExt& cue : read.cueExt->cues) hotCues.push_back(cue.hotCue);
    }
    EXPECT_EQ(hotCues, c.hotCues) << c.name;
  }
}

TEST(CueListExtSection, WritesCommentColourAndReservedBytes) {
  AnlzSection section;
  section.fourcc = "PCO2";
  section.lenHeader = 20;
  CueEntryExt cue;
  cue.lenHeader = 16;
  cue.hotCue = 2;
  cue.type = 1;
  cue.kindTail = 1000;
  cue.time = 1500;
  cue.loopTime = 0xFFFFFFFF;
  cue.colorId = 7;
  cue.flag = 1;
  cue.pad = {1, 2, 3, 4, 5, 6};
  cue.loopNumerator = 1;
  cue.loopDenominator = 4;
  cue.comment = "Hé";
  cue.hasColor = true;
  cue.colorCode = 8;
  cue.colorR = 0x00;
  cue.colorG = 0xC4;
  cue.colorB = 0xFF;
  // These bytes follow the colour, and len_entry covers them: 44 fixed bytes, 6 of comment, 4 of
  // colour and 40 reserved make 94. With the 20-byte section header the section is 114 bytes long.
  cue.reserved = Bytes(40, 0);
  // The 1 is the leading 32-bit field of the list. The 16-bit entry count after it comes from the
  // number of cues.
  section.cueExt = CueListExt{1, {cue}};
  const Bytes expected = TestBytes()
                             .text("PCO2").u32(20).u32(12 + 8 + 94)
                             .u32(1).u16(1).u16(0)
                             .text("PCP2").u32(16).u32(48 + 6 + 40)
                             .u32(2).u8(1).u8(0).u16(1000)
                             .u32(1500).u32(0xFFFFFFFF)
                             .u8(7).u8(1).bytes({1, 2, 3, 4, 5, 6})
                             .u16(1).u16(4)
                             .u32(6).u16('H').u16(0x00E9).u16(0)
                             .u8(8).u8(0x00).u8(0xC4).u8(0xFF)
                             .zeros(40);
  EXPECT_BYTES(writtenSection(section), expected);

  const AnlzSection read = readSection(expected);
  ASSERT_TRUE(read.cueExt);
  ASSERT_EQ(read.cueExt->cues.size(), 1u);
  EXPECT_EQ(read.cueExt->cues[0].comment, "Hé");
  EXPECT_TRUE(read.cueExt->cues[0].hasColor);
  EXPECT_EQ(read.cueExt->cues[0].colorG, 0xC4);
  EXPECT_BYTES(writtenSection(read), expected);
}

TEST(CueListExtSection, ShortEntriesGainTheirColourBytesAndTerminator) {
  // len_entry 44 without comment: no colour; written back with four zero colour bytes.
  const Bytes bare = TestBytes()
                         .text("PCP2").u32(16).u32(44)
                         .u32(1).u8(1).u8(0).u16(1000).u32(0).u32(0xFFFFFFFF)
                         .u8(0).u8(1).zeros(6).u16(0).u16(0).u32(0);
  // A comment stored without its zero unit.
  const Bytes unterminated = TestBytes()
                                 .text("PCP2").u32(16).u32(52)
                                 .u32(2).u8(1).u8(0).u16(1000).u32(0).u32(0xFFFFFFFF)
                                 .u8(0).u8(1).zeros(6).u16(0).u16(0).u32(4).u16('o').u16('k')
                                 .u8(1).u8(2).u8(3).u8(4);
  const AnlzSection read = readSection(
      TestBytes().section("PCO2", 20, TestBytes().u32(1).u16(2).u16(0).bytes(bare).bytes(unterminated)));
  ASSERT_TRUE(read.cueExt);
  ASSERT_EQ(read.cueExt->cues.size(), 2u);
  // With 44 bytes the entry ends right after its comment length, so no colour can be read. That
  // state is not preserved on writing: the entry grows to 48 bytes with a zero colour.
  EXPECT_FALSE(read.cueExt->cues[0].hasColor);
  // The stated length of 4 covers just the two letters, and the colour starts directly after it.
  // On writing the terminator is added, so the comment length becomes 6 and len_entry goes from 52
  // to 54.
  EXPECT_EQ(read.cueExt->cues[1].comment, "ok");
  EXPECT_TRUE(read.cueExt->cues[1].hasColor);
  EXPECT_EQ(read.cueExt->cues[1].colorB, 4);

  AnlzSection rewritten = read;
  // A pad of the wrong size is replaced as a whole and not filled up: the 1 and 2 are lost as
  // well.
  rewritten.cueExt->cues[1].pad = {1, 2};  // not six bytes: written as zeros
  const Bytes expected = TestBytes().section(
      "PCO2", 20,
      TestBytes()
          .u32(1).u16(2).u16(0)
          .text("PCP2").u32(16).u32(48)
          .u32(1).u8(1).u8(0).u16(1000).u32(0).u32(0xFFFFFFFF)
          .u8(0).u8(1).zeros(6).u16(0).u16(0).u32(0).zeros(4)
          .text("PCP2").u32(16).u32(54)
          .u32(2).u8(1).u8(0).u16(1000).u32(0).u32(0xFFFFFFFF)
          .u8(0).u8(1).zeros(6).u16(0).u16(0).u32(6).u16('o').u16('k').u16(0)
          .u8(1).u8(2).u8(3).u8(4));
  EXPECT_BYTES(writtenSection(rewritten), expected);
}

TEST(CueListExtSection, ACommentLengthNeverReachesPastItsEntry) {
  // The first entry claims a 100-byte comment but holds 4 bytes of it; the second follows.
  const Bytes overlong = TestBytes()
                             .text("PCP2").u32(16).u32(48)
                             .u32(1).u8(1).u8(0).u16(1000).u32(0).u32(0xFFFFFFFF)
                             .u8(0).u8(1).zeros(6).u16(0).u16(0).u32(100).u16('h').u16('i');
  const Bytes next = TestBytes()
                         .text("PCP2").u32(16).u32(54)
                         .u32(2).u8(1).u8(0).u16(1000).u32(0).u32(0xFFFFFFFF)
                         .u8(0).u8(1).zeros(6).u16(0).u16(0).u32(6).u16('o').u16('k').u16(0)
                         .u8(1).u8(2).u8(3).u8(4);
  const AnlzSection read =
      readSection(TestBytes().section("PCO2", 20, TestBytes().u32(1).u16(2).u16(0).bytes(overlong).bytes(next)));
  ASSERT_TRUE(read.cueExt);
  ASSERT_EQ(read.cueExt->cues.size(), 2u);
  // The 100 is cut to the 4 bytes left in the 48-byte entry. The comment then uses up the entry,
  // so there is no colour, and the second entry is still found because the step to it comes from
  // len_entry.
  EXPECT_EQ(read.cueExt->cues[0].comment, "hi");
  EXPECT_FALSE(read.cueExt->cues[0].hasColor);
  EXPECT_EQ(read.cueExt->cues[1].comment, "ok");

  // Entries 44 bytes apart that each claim the longest comment: what they read together stays
  // within the body instead of growing with the square of its size.
  constexpr std::uint32_t kEntries = 4000;
  TestBytes body;
  body.u32(1).u16(kEntries).u16(0);
  // Each entry ends right behind its comment length, so it has no comment bytes of its own. If
  // each comment ran on to the end of the body instead, the 4000 reads would add up to about 4000
  // * 4000 / 2 * 44 bytes, some 350 million.
  for (std::uint32_t k = 0; k < kEntries; ++k) {
    body.text("PCP2").u32(16).u32(44).u32(1).u8(1).u8(0).u16(1000).u32(0).u32(0).u8(0).u8(1).zeros(6)
        .u16(0x4141).u16(0x4141).u32(0xFFFFFFFF);
  }
  const AnlzSection many = readSection(TestBytes().section("PCO2", 20, body));
  ASSERT_TRUE(many.cueExt);
  ASSERT_EQ(many.cueExt->cues.size(), kEntries);
  std::size_t commentBytes = 0;
  for (const CueEntryExt& cue : many.cueExt->cues) commentBytes += cue.comment.size();
  // The body is 8 + 4000 * 44 = 176008 bytes, which bounds the comments of all entries together.
  EXPECT_LE(commentBytes, body.size());
}

// The part of a PSSI section that masking covers: 14 bytes of header fields, from the mood to one
// reserved byte, then a single 24-byte phrase. The entry size and the count come before it and are
// added by the callers. Most fields have different values, so that a field read from the wrong
// offset is noticed.
Bytes plainSongBlock(std::uint16_t mood) {
  return TestBytes()
      .u16(mood).bytes({1, 2, 3, 4, 5, 6}).u16(64).bytes({7, 8}).u8(1).u8(9)
      .u16(1).u16(1).u16(2).u8(0).u8(0x11).u8(0).u8(0x22).u8(0).u8(0x33)
      .u16(5).u16(6).u16(7).u8(0).u8(0x44).u8(0).u8(1).u16(33);
}

TEST(SongStructureSection, ACountBeyondTheBlockReadsOnlyThePhrasesItHolds) {
  // The block is 38 bytes long. After its 14 header bytes there are 24 left, enough for one
  // phrase, however large the count.
  const AnlzSection read = readSection(TestBytes().section("PSSI", 32, TestBytes().u32(24).u16(65535).bytes(plainSongBlock(2))));
  ASSERT_TRUE(read.song);
  ASSERT_EQ(read.song->entries.size(), 1u);
  EXPECT_EQ(read.song->entries[0].kind, 2);
}

TEST(SongStructureSection, ReadsPlainAndMaskedBlocks) {
  const Bytes plain = TestBytes().section("PSSI", 32, TestBytes().u32(24).u16(1).bytes(plainSongBlock(2)));
  const AnlzSection read = readSection(plain);
  ASSERT_TRUE(read.song);
  EXPECT_FALSE(read.song->masked);
  EXPECT_EQ(read.song->mood, 2);
  EXPECT_EQ(read.song->endBeat, 64);
  EXPECT_EQ(read.song->bank, 1);
  EXPECT_EQ(read.song->reserved6, (Bytes{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(read.song->reserved1, (Bytes{9}));
  ASSERT_EQ(read.song->entries.size(), 1u);
  const Phrase& phrase = read.song->entries[0];
  EXPECT_EQ(phrase.kind, 2);
  EXPECT_EQ(phrase.k1, 0x11);
  EXPECT_EQ(phrase.k2, 0x22);
  EXPECT_EQ(phrase.b, 0x33);
  EXPECT_EQ(phrase.beat4, 7);
  EXPECT_EQ(phrase.k3, 0x44);
  EXPECT_EQ(phrase.fill, 1);
  EXPECT_EQ(phrase.beatFill, 33);
  EXPECT_BYTES(writtenSection(read), plain);

  // Masked: every block byte XORed with (mask[i % 19] + count), header fields included.
  Bytes block = plainSongBlock(2);
  // The sum is cut to eight bits before the XOR, so mask byte plus count wraps at 256. The 1 is
  // this section's phrase count; the count itself stays unmasked in front of the block, since it
  // is needed to undo the mask.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] ^= static_cast<std::uint8_t>(songMask[i % 19] + 1);
  // These two checks pin the start of the mask to fixed numbers. The loop above uses the same
  // songMask as the code under test, so on its own it would not notice a changed table.
  EXPECT_EQ(block[0], 0x00 ^ 0xCC);
  EXPECT_EQ(block[1], 0x02 ^ 0xE2);
  const Bytes masked = TestBytes().section("PSSI", 32, TestBytes().u32(24).u16(1).bytes(block));
  const AnlzSection unmasked = readSection(masked);
  ASSERT_TRUE(unmasked.song);
  EXPECT_TRUE(unmasked.song->masked);
  EXPECT_EQ(unmasked.song->mood, 2);
  EXPECT_EQ(unmasked.song->entries.at(0).beatFill, 33);
  // The fields are held unmasked, and the `masked` flag alone makes the writer apply the mask
  // again, with the count of the phrases it writes.
  EXPECT_BYTES(writtenSection(unmasked), masked);
}

TEST(SongStructureSection, WritesMissingReservedFieldsAsZeros) {
  AnlzSection section;
  section.fourcc = "PSSI";
  section.lenHeader = 32;
  section.song = SongStructure{};
  section.song->masked = false;
  section.song->mood = 3;
  // One byte where six belong: the field is written as six zeros, so the 1 does not appear. With
  // no phrases the section is its 32-byte header alone, yet the entry size of 24 is still written.
  section.song->reserved6 = {1};
  EXPECT_BYTES(writtenSection(section),
               TestBytes().text("PSSI").u32(32).u32(32).u32(24).u16(0).u16(3).zeros(6).u16(0).zeros(2).u8(0).zeros(1));
}

TEST(VocalAndNormSections, WriteTheirFieldsAndKeepWhatIsThere) {
  // The header length of 14 takes in only the first 16-bit field, so the three values after it
  // count as body. `mid` is the middle one of the three.
  const Bytes norm = TestBytes().section("PWVC", 14, TestBytes().u16(0).u16(0x1234).u16(0x0567).u16(0x89AB));
  const AnlzSection readNorm = readSection(norm);
  ASSERT_TRUE(readNorm.normCoef);
  EXPECT_EQ(readNorm.normCoef->mid, 0x0567);
  EXPECT_BYTES(writtenSection(readNorm), norm);

  // len_data claims 100 bytes but only 3 are there; written back, len_data is 3.
  const AnlzSection vocal =
      readSection(TestBytes().section("PVDI", 24, TestBytes().u16(0).u16(1024).u16(22050).u16(1).u32(100).bytes({7, 8, 9})));
  ASSERT_TRUE(vocal.vocal);
  EXPECT_EQ(vocal.vocal->data, (Bytes{7, 8, 9}));
  EXPECT_BYTES(writtenSection(vocal),
               TestBytes().section("PVDI", 24, TestBytes().u16(0).u16(1024).u16(22050).u16(1).u32(3).bytes({7, 8, 9})));
}

TEST(SeekTableSection, ReadsWellSizedTablesAndKeepsOthersRaw) {
  const Bytes table = TestBytes().section("PVB2", 32,
                                          TestBytes()
                                              .u16(1).u16(2).u64(0x0000000123456789ull).u32(1).u32(20)
                                              .u32(0).u32(44100).u16(3).u16(4).u32(4096).u16(5).u16(4096));
  // An entry takes 20 bytes: 4 + 4 + 2 + 2 + 4 + 2 + 2. totalSamples is larger than 32 bits can
  // hold, so a reader that kept only the lower half would fail here.
  const AnlzSection read = readSection(table);
  ASSERT_TRUE(read.seekTable);
  EXPECT_EQ(read.seekTable->totalSamples, 0x0000000123456789ull);
  ASSERT_EQ(read.seekTable->entries.size(), 1u);
  EXPECT_EQ(read.seekTable->entries[0].sample, 44100u);
  EXPECT_EQ(read.seekTable->entries[0].blockSize, 4096);
  EXPECT_BYTES(writtenSection(read), table);

  const Bytes wrongEntrySize =
      TestBytes().section("PVB2", 32, TestBytes().u16(0).u16(0).u64(0).u32(1).u32(16).zeros(16));
  const Bytes countTooLarge = TestBytes().section("PVB2", 32, TestBytes().u16(0).u16(0).u64(0).u32(2).u32(20).zeros(20));
  // Unlike the beat and cue lists, a seek table whose sizes do not add up is not shortened to what
  // fits. One sample has entries of 16 bytes instead of 20, the other claims two entries (40
  // bytes) but holds 20. Both stay raw and are written back unchanged.
  for (const Bytes& raw : {wrongEntrySize, countTooLarge}) {
    const AnlzSection kept = readSection(raw);
    EXPECT_FALSE(kept.seekTable);
    EXPECT_TRUE(kept.generic);
    // The raw header leaves out the 12-byte head: 32 - 12 = 20. The bytes after it go to `data`.
    EXPECT_EQ(kept.headerRaw.size(), 20u);
    EXPECT_BYTES(writtenSection(kept), raw);
  }
}

TEST(RawSection, SplitsAtItsHeaderLength) {
  // A header length of 8 is less than the 12-byte head itself. The raw header is then empty, with
  // no negative size, and the three bytes all count as data.
  const AnlzSection shortHeader = readSection(TestBytes().section("PWAV", 8, TestBytes().bytes({1, 2, 3})));
  EXPECT_TRUE(shortHeader.generic);
  EXPECT_TRUE(shortHeader.headerRaw.empty());
  EXPECT_EQ(shortHeader.data, (Bytes{1, 2, 3}));

  AnlzSection section;
  section.fourcc = "PWV5";
  section.lenHeader = 20;
  // The 8 raw bytes must agree with lenHeader, 12 + 8 = 20, because the reader splits header from
  // data at that length when the section is read back.
  section.headerRaw = Bytes(8, 0xAA);
  section.data = Bytes(100, 0x55);
  const Bytes written = writtenSection(section);
  EXPECT_EQ(written.size(), 120u);
  EXPECT_BYTES(Bytes(written.begin(), written.begin() + 12), TestBytes().text("PWV5").u32(20).u32(120));
  EXPECT_BYTES(writtenSection(readSection(written)), written);
}

TEST(SectionDispatch, TheTypedMemberChoosesTheBodyAndTheCodeIsWrittenAsIs) {
  AnlzSection section;
  section.fourcc = "PQTZ";
  section.lenHeader = 16;
  // The code says beat grid but the member set is the VBR index, so the body holds 5 and 6 as
  // plain words. Code and member are not checked against each other; whoever builds a section has
  // to keep them in step.
  section.vbr = VbrIndex{5, {6}};
  EXPECT_BYTES(writtenSection(section), TestBytes().text("PQTZ").u32(16).u32(20).u32(5).u32(6));

  AnlzSection shortCode;
  shortCode.fourcc = "PQ";
  shortCode.data = {1};
  // A code shorter than four characters is filled up with zero bytes so that the lengths stay at
  // their offsets. The header length, not set above, is written as 12, and one data byte makes the
  // total 13.
  EXPECT_BYTES(writtenSection(shortCode), TestBytes().text("PQ").u16(0).u32(12).u32(13).u8(1));
}

TEST(SectionLimits, ListsTooLongForTheir16BitCountsAreRefused) {
  AnlzSection cues = AnlzSection{};
  cues.cue = CueList{};
  // 65536 is the first size a 16-bit count cannot hold: cut to 16 bits it would be 0, and the file
  // would claim an empty list in front of its entries. The encoder throws instead, and 65535 is
  // still accepted.
  cues.cue->cues.resize(65536);
  EXPECT_THROW(encodeSectionBody(cues), std::length_error);
  cues.cue->cues.resize(65535);
  EXPECT_NO_THROW(encodeSectionBody(cues));

  // The extended cue list and the song structure also store their counts in 16 bits, so the same
  // size is refused for them.
  AnlzSection extended;
  extended.cueExt = CueListExt{};
  extended.cueExt->cues.resize(65536);
  EXPECT_THROW(encodeSectionBody(extended), std::length_error);

  AnlzSection song;
  song.song = SongStructure{};
  song.song->entries.resize(65536);
  EXPECT_THROW(encodeSectionBody(song), std::length_error);
}

}  // namespace
}  // namespace tessaro::exporter::rekordbox
