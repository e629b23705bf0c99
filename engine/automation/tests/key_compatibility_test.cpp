/*
 * Checks the key arithmetic used to rate how well two keys fit. camelotIndex numbers the wheel
 * positions from text, while keyDistance works on pitch classes, a different numbering of the same
 * 24 keys, so the two must not be mixed. audioKeyIndex picks one key out of the several an audio
 * may carry.
 */
#include "engine/automation/handlers/key_compatibility.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

namespace automation = tessaro::audio_engine::automation;
namespace model = tessaro::audio_engine::model;

namespace {

// Pitch classes of some Camelot keys (majors from C at 0, minors from A at 12).
constexpr int k8A = 12, k7B = 5, k8B = 0, k7A = 17, k9A = 19, k5A = 15, k11A = 21, k11B = 9, k10A = 14,
              k1A = 23, k6A = 22, k3A = 13, k2A = 18;

TEST(KeyCompatibility, CamelotIndices) {
  // The index is twice the number less one, plus 1 for B: 8B gives 2 * 7 + 1 = 15. Leading blanks
  // and a plus sign are accepted.
  const std::map<std::string, int> cases{{"1A", 0}, {"1B", 1}, {"2A", 2}, {"8B", 15}, {"12B", 23}, {" +3A", 4}};
  for (const auto& [text, index] : cases) EXPECT_EQ(automation::camelotIndex(text), index) << text;
  EXPECT_THROW(automation::camelotIndex("B"), std::invalid_argument);
  EXPECT_THROW(automation::camelotIndex(""), std::invalid_argument);
  EXPECT_THROW(automation::camelotIndex("99999999999A"), std::out_of_range);
  // 2000000000 still fits a 32-bit int, but its double does not, so the range check must cover the
  // index and not just the parsed number.
  EXPECT_THROW(automation::camelotIndex("2000000000A"), std::out_of_range);
}

TEST(KeyCompatibility, RowOf8A) {
  // Twelve of the 24 keys are rated; the loop expects exactly 0 for the others, so a stray rating
  // fails too.
  const std::map<int, double> rated{{k8A, 1},   {k7B, 1},    {k8B, 0.75}, {k7A, 0.75}, {k9A, 0.75},
                                    {k5A, 0.5}, {k11A, 0.5}, {k11B, 0.2}, {k10A, 0.1}, {k1A, 0.1},
                                    {k6A, 0.1}, {k3A, 0.1}};
  for (int other = 0; other < 24; ++other) {
    const auto found = rated.find(other);
    EXPECT_EQ(automation::keyDistance(k8A, other, 0, 0), found == rated.end() ? 0.0 : found->second)
        << "pitch class " << other;
  }
}

TEST(KeyCompatibility, ShiftsWrapAroundTheWheel) {
  // Indices wrap modulo 24, below zero as well: -12 becomes 12 and 53 becomes 5, the pair 8A and
  // 7B.
  EXPECT_EQ(automation::keyDistance(k8A - 24, k7B + 48, 0, 0), 1);
  EXPECT_EQ(automation::keyDistance(k8A - 1, k8A, 1, 0), 1);
  EXPECT_EQ(automation::keyDistance(k2A, k8A, 0, -6), automation::keyDistance(k2A, k8A - 6, 0, 0));
  // A clip without a key (-1) reads as the last pitch class of the table, as the application does.
  EXPECT_EQ(automation::keyDistance(-1, 23, 0, 0), 1);
}

TEST(KeyCompatibility, AudioKeyIndexTakesTheFirstKnownKey) {
  model::Audio audio;
  audio.veskKey = -1;
  audio.camelotKey = 7;
  audio.originalCamelotKey = 3;
  EXPECT_EQ(automation::audioKeyIndex(audio), 7);
  // 0 is a real key; only negative values count as unknown.
  audio.veskKey = 0;
  EXPECT_EQ(automation::audioKeyIndex(audio), 0);
  audio.veskKey = audio.camelotKey = -1;
  EXPECT_EQ(automation::audioKeyIndex(audio), 3);
  audio.originalCamelotKey = -5;
  EXPECT_EQ(automation::audioKeyIndex(audio), -1);
}

}  // namespace
