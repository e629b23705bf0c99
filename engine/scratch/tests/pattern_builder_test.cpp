/*
 * Checks the text parser and the layout step for DNA strings on their own, with no audio involved.
 * One group feeds strings to parseDna and compares either the error text or the parsed letters.
 * The other runs buildPattern, which turns the same strings into timed segments and groups those
 * into strokes, and compares the numbers with values worked out by hand. Segment times are
 * fractions of the whole pattern, and positions are in letter units with A at 0.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/scratch/patterns/pattern_builder.h"

namespace tessaro::audio_engine::scratch {
namespace {

// Turns a parse into a comparable text: the exception's message, or an empty string when parsing
// succeeds. Another exception type is not caught here and fails the test.
std::string failure(const std::string& dna) {
  try {
    parseDna(dna);
  } catch (const std::invalid_argument& error) {
    return error.what();
  }
  return "";
}

TEST(DnaStrings, BadStringsFailWithTheirTexts) {
  struct Case {
    std::string dna;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"", "Empty DNA string"},
           {" \t\n\xE3\x80\x80", "Empty DNA string"},
           {"EA DA", "Invalid character in DNA string:  "},
           {"EA1", "Invalid character in DNA string: 1"},
           {"E\xC3\xA9", "Invalid character in DNA string: \xC3\xA9"},
           // Not UTF-8: a lone lead byte at the end, a lone continuation byte, a byte that
           // leads nothing; shown as U+FFFD.
           {"EA\xC3", "Invalid character in DNA string: \xEF\xBF\xBD"},
           {"E\x80Z", "Invalid character in DNA string: \xEF\xBF\xBD"},
           {"E\xFF", "Invalid character in DNA string: \xEF\xBF\xBD"},
           {"...", "No beats found in DNA string"},
           {"-", "No valid beats found in DNA string"},
           {"-.-", "No valid beats found in DNA string"},
           {"A-B", "Invalid DNA letter: -"},
           {std::string(1025, 'A'), "DNA string is too long"},
           {"  " + std::string(1024, 'A') + "  ", ""},
           {" EADA \n", ""},
       }) {
    // Only the first 20 bytes go into the message, which keeps the 1025-letter case readable.
    EXPECT_EQ(failure(c.dna), c.error) << "DNA \"" << c.dna.substr(0, 20) << "\"";
  }
}

TEST(DnaStrings, BeatsLettersAndMutedForms) {
  // Empty pieces leave no beat; a trailing dot is ignored.
  EXPECT_EQ(parseDna("EADA..EACA").beats.size(), 2u);
  EXPECT_EQ(parseDna(".EADA").beats.size(), 1u);
  EXPECT_EQ(parseDna("EADA.").beats.size(), 1u);

  const Dna muted = parseDna("\xC4\xB1\xC5\xBFRr<b");
  ASSERT_EQ(muted.beats.size(), 1u);
  const std::vector<DnaLetter>& l = muted.beats[0].letters;
  ASSERT_EQ(l.size(), 6u);
  EXPECT_EQ(l[0].target, 8);  // I
  EXPECT_FALSE(l[0].open);
  EXPECT_EQ(l[0].text, "\xC4\xB1");
  EXPECT_EQ(l[1].target, 18);  // S
  EXPECT_FALSE(l[1].open);
  EXPECT_TRUE(l[2].run && l[2].open && l[2].target == -1);
  EXPECT_TRUE(l[3].run && !l[3].open);
  EXPECT_TRUE(l[4].reverse && l[4].open && l[4].target == -1);
  EXPECT_EQ(l[5].target, 1);
  EXPECT_FALSE(l[5].open);

  const Dna held = parseDna("-E.A");
  EXPECT_TRUE(held.beats[0].held);
  EXPECT_FALSE(held.beats[1].held);
}

struct Segment {
  double startTime, endTime, startPos, endPos;
  bool open;
};

void expectSegments(const Pattern& pattern, const std::vector<Segment>& expected) {
  // ASSERT leaves only this helper, not the calling test; it keeps the loop from indexing past a
  // shorter list.
  ASSERT_EQ(pattern.segments.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("segment " + std::to_string(i));
    const PatternSegment& s = pattern.segments[i];
    EXPECT_NEAR(s.startTime, expected[i].startTime, 1e-12);
    EXPECT_NEAR(s.endTime, expected[i].endTime, 1e-12);
    EXPECT_NEAR(s.startPos, expected[i].startPos, 1e-9);
    EXPECT_NEAR(s.endPos, expected[i].endPos, 1e-9);
    EXPECT_EQ(s.open, expected[i].open);
    EXPECT_EQ(s.index, static_cast<int>(i));
  }
}

TEST(PatternLayout, ThePartsExamples) {
  const Pattern eada = buildPattern("EADA.EACA");
  EXPECT_EQ(eada.beatCount, 2);
  // Four letters share each of two beats, so each lasts 1/8 of the pattern. A segment starts where
  // the last one ended: E goes 0 to 4, A goes 4 back to 0.
  expectSegments(eada, {{0, 0.125, 0, 4, true}, {0.125, 0.25, 4, 0, true}, {0.25, 0.375, 0, 3, true},
                        {0.375, 0.5, 3, 0, true}, {0.5, 0.625, 0, 4, true}, {0.625, 0.75, 4, 0, true},
                        {0.75, 0.875, 0, 2, true}, {0.875, 1.0, 2, 0, true}});
  EXPECT_EQ(eada.strokes.size(), 8u);

  ScratchOptions options;
  options.tempo = 120;
  options.msPerUnit = 33.66;
  // R fills one beat, 500 ms at tempo 120. At 33.66 ms per unit it travels about 14.85 units.
  const double run = 500 / 33.66;
  const Pattern rAaA = buildPattern("R.AaA", options);
  expectSegments(rAaA, {{0, 0.5, 0, run, true}, {0.5, 2.0 / 3, run, 0, true}, {2.0 / 3, 5.0 / 6, 0, 0, false},
                        {5.0 / 6, 1.0, 0, 0, true}});
  // The two letters that stay at 0 join the stroke of the A before them, even though one is muted.
  ASSERT_EQ(rAaA.strokes.size(), 1u);
  EXPECT_EQ(rAaA.strokes[0].firstSegment, 1);
  EXPECT_EQ(rAaA.strokes[0].lastSegment, 3);

  // The reverse runs go below 0; every position is raised by that much.
  const Pattern back = buildPattern("a<.a<", options);
  const double quarter = 250 / 33.66;
  expectSegments(back, {{0, 0.25, quarter, quarter, false}, {0.25, 0.5, quarter, 0, true},
                        {0.5, 0.75, 0, quarter, false}, {0.75, 1.0, quarter, 0, true}});

  // A beat length stretches what a run travels.
  options.beatLength = 2;
  EXPECT_NEAR(buildPattern("R", options).segments[0].endPos, 1000 / 33.66, 1e-9);
  // Without options runs do not move.
  EXPECT_EQ(buildPattern("R").segments[0].endPos, 0);
  EXPECT_TRUE(buildPattern("R").strokes.empty());
}

TEST(PatternLayout, HeldBeatsAndStrokes) {
  // A held first letter takes two shares of its beat: E gets 2/3 and A 1/3. Alone in its beat, as
  // in the next line, it simply fills it.
  expectSegments(buildPattern("-EA"), {{0, 2.0 / 3, 0, 4, true}, {2.0 / 3, 1, 4, 0, true}});
  expectSegments(buildPattern("-E.A"), {{0, 0.5, 0, 4, true}, {0.5, 1, 4, 0, true}});
  struct Case {
    std::string dna;
    std::vector<std::pair<int, int>> strokes;
  };
  // A change of direction or a run ends a stroke. A letter that stays put joins the movement
  // before it, or the one after it when the pattern opens with it, as in AAB.
  for (const Case& c : std::vector<Case>{{"ABCD", {{0, 3}}},
                                         {"ABA", {{0, 1}, {2, 2}}},
                                         {"AAB", {{0, 2}}},
                                         {"ARBA", {{0, 0}, {2, 2}, {3, 3}}},
                                         {"CCAAD", {{0, 1}, {2, 3}, {4, 4}}}}) {
    std::vector<std::pair<int, int>> got;
    for (const Stroke& stroke : buildPattern(c.dna).strokes) got.emplace_back(stroke.firstSegment, stroke.lastSegment);
    EXPECT_EQ(got, c.strokes) << c.dna;
  }
  // strokeOf finds the stroke of each target segment, none for a run.
  const Pattern pattern = buildPattern("ARBA");
  EXPECT_EQ(strokeOf(pattern, 1), nullptr);
  ASSERT_NE(strokeOf(pattern, 3), nullptr);
  EXPECT_EQ(strokeOf(pattern, 3)->firstSegment, 3);
}

}  // namespace
}  // namespace tessaro::audio_engine::scratch
