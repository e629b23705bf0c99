#include "harmonize-addon/engine/music/key_relation.h"

#include <gtest/gtest.h>

#include "harmonize-addon/engine/comparators/default_key_comparator.h"
#include "harmonize-addon/engine/track_group.h"

namespace tso::harmonize {
namespace {

struct RelationCase {
  int from;
  int to;
  bool fuzzy;
  double expected;
};

TEST(KeyRelation, RulesAroundTheWheel) {
  const RelationCase cases[] = {
      {0, 0, false, 1.0},    // same key
      {0, 7, false, 1.0},    // one step up the wheel
      {0, 5, false, 1.0},    // one step down
      {0, 12, false, 0.8},   // relative minor
      {0, 19, false, 0.8},   // diagonal from major
      {12, 5, false, 0.8},   // diagonal from minor
      {0, 2, false, 0.8},    // two steps up
      {0, 1, false, 0.3},    // seven steps up
      {0, 15, false, 0.6},   // major to the minor three steps down
      {12, 9, false, 0.6},   // minor to the major three steps up
      {0, 6, false, 0.0},    // tritone: no relation
      {12, 19, false, 1.0},  // minor ring, one step up
      {23, 16, false, 1.0},  // minor ring wraps: wheel 1 to wheel 12
      {11, 4, false, 1.0},   // major ring wraps: wheel 1 to wheel 12
      {0, 12, true, 1.0},
      {0, 17, true, 0.75},
      {0, 19, true, 0.75},
      {0, 6, true, 0.0},
      {24, 0, false, 0.0},
      {24, 0, true, 0.0},
      {-1, 0, false, 0.0},
      {0, -1, true, 0.0},
  };
  for (const RelationCase& c : cases) {
    EXPECT_DOUBLE_EQ(keyRelationScore(c.from, c.to, c.fuzzy), c.expected)
        << c.from << " -> " << c.to << (c.fuzzy ? " fuzzy" : " strict");
  }
}

TEST(KeyRelation, WheelNumbersStepSevenSemitonesAndShareRelativeMinors) {
  for (int key = 0; key < 12; ++key) {
    EXPECT_EQ(wheelNumber((key + 7) % 12), wheelNumber(key) % 12 + 1) << key;
    EXPECT_EQ(wheelNumber(key + 12), wheelNumber(key)) << key;
  }
}

TEST(KeyRelation, EveryKnownPairHasAtMostOneRuleAndAtMostOne) {
  for (int from = 0; from < keyCount; ++from) {
    for (int to = 0; to < keyCount; ++to) {
      for (const bool fuzzy : {false, true}) {
        const double score = keyRelationScore(from, to, fuzzy);
        EXPECT_GE(score, 0.0);
        EXPECT_LE(score, 1.0);
      }
    }
  }
}

TEST(KeyRelation, DefaultTableIsAsymmetric) {
  EXPECT_EQ(defaultKeyRelation(0, 0), 10);
  EXPECT_EQ(defaultKeyRelation(0, 19), 10);
  EXPECT_EQ(defaultKeyRelation(12, 0), 1);
  EXPECT_EQ(defaultKeyRelation(0, 12), 4);
  EXPECT_EQ(defaultKeyRelation(0, 3), 2);
  EXPECT_EQ(defaultKeyRelation(0, 15), 9);
  EXPECT_EQ(defaultKeyRelation(12, 21), 5);  // minor i to minor i + 9
  EXPECT_EQ(defaultKeyRelation(12, 9), 9);   // minor i to major i + 9
  EXPECT_EQ(defaultKeyRelation(12, 5), 10);  // minor i to major i + 5
  EXPECT_EQ(defaultKeyRelation(0, 6), 0);
  EXPECT_EQ(defaultKeyRelation(24, 0), 0);
  EXPECT_EQ(defaultKeyRelation(0, -3), 0);
}

TEST(KeyRelation, DefaultComparatorLevels) {
  const DefaultKeyComparator comparator;
  const struct {
    int from;
    int to;
    double expected;
  } cases[] = {{0, 0, 0.5}, {0, 19, 0.5}, {12, 0, 0.375}, {0, 7, 0.375}, {0, 3, 0.25},
               {0, 2, 0.05}, {0, 15, 0.1}, {0, 6, 0.0},    {30, 0, 0.0}};
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(comparator.compare(singleTrackGroup(120, c.from), singleTrackGroup(120, c.to)), c.expected)
        << c.from << " -> " << c.to;
  }
}

TEST(KeyRelation, ShiftingStaysInTheRing) {
  const struct {
    int key;
    int shift;
    int expected;
  } cases[] = {{11, 1, 0}, {23, 1, 12}, {0, -1, 11}, {12, -1, 23}, {5, 0, 5},   {5, 24, 5},
               {5, -13, 4}, {20, 11, 19}, {-1, 3, -1}, {24, 1, 24}, {30, -2, 30}};
  for (const auto& c : cases) EXPECT_EQ(shiftKey(c.key, c.shift), c.expected) << c.key << " by " << c.shift;
}

}  // namespace
}  // namespace tso::harmonize
