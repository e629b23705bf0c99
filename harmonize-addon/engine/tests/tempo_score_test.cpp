/*
 * Pins down how the change of tempo between two tracks is scored, with expected values written out
 * as numbers or as formulas. The tests go from the continuous shape, through the folding of tempos
 * by octaves and the two legacy modes, to the comparators, and end by holding the paired call to
 * the single ones. The shared constants are never written, so the tests can run in any order.
 */
#include "harmonize-addon/engine/music/tempo_score.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "harmonize-addon/engine/comparators/bpm_comparator.h"
#include "harmonize-addon/engine/comparators/enhanced_key_comparator.h"
#include "harmonize-addon/engine/track_group.h"
#include "harmonize-addon/engine/scoring/transition_rules.h"

namespace tso::harmonize {
namespace {

// The expected values spell out numbers such as 100, 0.5 and 0.65, so a changed default of the
// shape means changing them too.
const BpmScoreSettings defaults;
// Log ratios are divided by this to count in bands, with 1 at the edge, a rise of 6 %. From 120 to
// 125 that is 0.0408 / 0.0583, about 0.70, which scores 100 * (1 - 0.35), about 65.
const double bandEdge = std::log(1.06);

TEST(TempoScore, ContinuousScoresFromATable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double riseInBand = std::log(125.0 / 120.0) / bandEdge;
  // Negative, about -0.70, so the table negates it to get the size of the fall. A fall loses what
  // the rise loses and then 65 more per band: about 65 - 45.5 = 19.4.
  const double fallInBand = std::log(120.0 / 125.0) / bandEdge;
  // An octave is about 11.9 bands; the penalty squares only the 10.9 that lie beyond the edge.
  const double doubleRise = std::log(2.0) / bandEdge;
  const struct {
    double from;
    double to;
    bool doubleHalf;
    bool undirected;
    double expected;
  } cases[] = {
      {120, 120, false, false, 100.0},
      {120, 125, false, false, 100.0 * (1 - 0.5 * riseInBand)},
      {125, 120, false, false, 100.0 * (1 - 0.5 * -fallInBand) - 100.0 * 0.65 * -fallInBand},
      {125, 120, false, true, 100.0 * (1 - 0.5 * -fallInBand)},  // a fall scored like the rise
      {120, 240, false, false, 50.0 - 12.0 * std::pow(doubleRise - 1, 2.0)},
      {240, 120, false, false, -15.0 - 24.0 * std::pow(doubleRise - 1, 2.0)},
      {60, 120, true, false, 95.0},   // double time: the halved target matches, less the octave discount
      {120, 60, true, false, 95.0},   // half time
      {120, 240, true, true, 95.0},
      {0, 120, false, false, 0.0},
      {120, 0, true, false, 0.0},
      {-120, 120, false, false, 0.0},
      {nan, 120, false, false, 0.0},
      {120, inf, false, false, 0.0},
  };
  for (const auto& c : cases) {
    // A NaN score would fail this comparison too, so the rows with unusable tempos show that a
    // real 0 comes back.
    EXPECT_NEAR(tempoTransitionScore(c.from, c.to, c.doubleHalf, defaults, c.undirected), c.expected, 1e-9)
        << c.from << " -> " << c.to;
  }
}

TEST(TempoScore, BranchesMeetAtTheBandEdge) {
  for (const bool undirected : {false, true}) {
    for (const double sign : {1.0, -1.0}) {
      // The two points lie a hair to either side of the edge, so a gap between the in-band and the
      // out-of-band formula shows up here.
      const double inside = tempoShapeScore(sign * bandEdge * (1 - 1e-12), undirected, defaults);
      const double outside = tempoShapeScore(sign * bandEdge * (1 + 1e-12), undirected, defaults);
      EXPECT_NEAR(inside, outside, 1e-6);
    }
  }
  EXPECT_NEAR(tempoShapeScore(bandEdge, false, defaults), 50.0, 1e-9);
  // A fall of one full band has the 50 of the rise less 65, which is where the falling branch
  // beyond the band starts.
  EXPECT_NEAR(tempoShapeScore(-bandEdge, false, defaults), -15.0, 1e-9);
}

TEST(TempoScore, FoldingKeepsEveryTempoWithinAnOctaveOfTheMedian) {
  std::vector<Track> tracks(5);
  // 60 is doubled and 250 halved toward the median of 122.5. The 0 takes no part in the median,
  // stays 0 and gets no unfoldedBpm.
  const double bpms[] = {60.0, 120.0, 125.0, 250.0, 0.0};
  for (std::size_t i = 0; i < tracks.size(); ++i) tracks[i].bpm = bpms[i];
  const std::vector<Track> folded = foldTempos(tracks);
  // The median of the positive tempos is (120 + 125) / 2.
  EXPECT_DOUBLE_EQ(folded[0].bpm, 120.0);
  EXPECT_DOUBLE_EQ(folded[1].bpm, 120.0);
  EXPECT_DOUBLE_EQ(folded[2].bpm, 125.0);
  EXPECT_DOUBLE_EQ(folded[3].bpm, 125.0);
  EXPECT_EQ(folded[0].unfoldedBpm, 60.0);
  EXPECT_EQ(folded[3].unfoldedBpm, 250.0);
  EXPECT_DOUBLE_EQ(folded[4].bpm, 0.0);
  EXPECT_FALSE(folded[4].unfoldedBpm.has_value());

  // With no positive tempo there is no median to fold toward.
  std::vector<Track> none(2);
  EXPECT_FALSE(foldTempos(none)[0].unfoldedBpm.has_value());
}

TEST(TempoScore, LegacyBpmModeComparesDifferences) {
  HarmonizeSettings settings;
  settings.legacyRules = true;
  settings.legacyMode = mode::bpm;
  const scoring::TransitionRules rules = scoring::legacy(settings);
  EXPECT_DOUBLE_EQ(rules.tempoScore(120, 121), 90.0);
  EXPECT_DOUBLE_EQ(rules.tempoScore(121, 120), 50.0);
  EXPECT_DOUBLE_EQ(rules.tempoScore(125, 120), -60.0);
  // Without direction a fall of 5 scores as a rise of 5 does.
  EXPECT_DOUBLE_EQ(rules.tempoScoreUndirected(125, 120), rules.tempoScore(125, 130));
  // Equal keys bring 10 here and 90 in key mode: the mode decides which side carries the weight.
  EXPECT_DOUBLE_EQ(rules.keyScore(0, 0), 10.0);
}

TEST(TempoScore, LegacyKeyModeComparesRatios) {
  HarmonizeSettings settings;
  settings.legacyRules = true;
  settings.legacyMode = mode::key;
  settings.priority = 0.0;  // not used by the legacy rules
  const scoring::TransitionRules rules = scoring::legacy(settings);
  EXPECT_DOUBLE_EQ(rules.tempoScore(120, 120), 10.0);
  EXPECT_DOUBLE_EQ(rules.keyScore(0, 0), 90.0);
  EXPECT_DOUBLE_EQ(rules.keyScore(0, 12), 72.0);
  // Keys run from 0 to 23, so 30 is none of them and scores 0 instead of failing.
  EXPECT_DOUBLE_EQ(rules.keyScore(0, 30), 0.0);
  EXPECT_DOUBLE_EQ(rules.keyCompatibility(0, 6), 0.0);
  // A 3 % rise inside the band: 10 - 0.5 * 0.03 / 0.06.
  EXPECT_DOUBLE_EQ(rules.tempoScore(100, 103), 10.0 - 0.25);
  EXPECT_DOUBLE_EQ(rules.tempoScore(100, 150), 1.0);
  EXPECT_DOUBLE_EQ(rules.tempoScore(150, 100), 0.0);
}

TEST(TempoScore, RatioModeUsesUnfoldedTemposFirst) {
  HarmonizeV2Settings settings;
  settings.mode = mode::key;
  const BpmComparator comparator(settings);
  // Folded tempos match, unfolded ones are an octave apart: the folded rise score applies.
  EXPECT_DOUBLE_EQ(comparator.compareTempos(120, 60.0, 120, 120.0), 8.0);
  // The way back is a fall of an octave and gets one point less than the rise.
  EXPECT_DOUBLE_EQ(comparator.compareTempos(120, 120.0, 120, 60.0), 7.0);
  // A from-tempo of 0 counts as an exact match.
  EXPECT_DOUBLE_EQ(comparator.compareTempos(0, std::nullopt, 120, std::nullopt), 10.0);
}

TEST(TempoScore, ComparatorsUseAGivenPriorityUnclamped) {
  HarmonizeV2Settings settings;
  settings.priority = 2.0;
  const BpmComparator tempo(settings);
  EXPECT_TRUE(tempo.enhanced);
  // The two sides still add up to 100, -70 here and 170 for equal keys below; a rise beyond the
  // band gets a tenth of the in-band score.
  EXPECT_DOUBLE_EQ(tempo.inBandScore, -70.0);
  EXPECT_DOUBLE_EQ(tempo.outOfBandRiseScore, -7.0);
  const EnhancedKeyComparator key(settings);
  EXPECT_DOUBLE_EQ(key.compareKeys(0, 0), 170.0);
}

TEST(TempoScore, PlainModeTolerances) {
  const struct {
    int mode;
    bool fuzzy;
    double tolerance;
    double match;
  } cases[] = {{mode::bpm, false, 2, 90}, {mode::balanced, false, 4, 50}, {mode::balanced, true, 6, 50}};
  for (const auto& c : cases) {
    HarmonizeV2Settings settings;
    settings.mode = c.mode;
    settings.fuzzyKeyMatching = c.fuzzy;
    const BpmComparator comparator(settings);
    EXPECT_FALSE(comparator.enhanced);
    EXPECT_DOUBLE_EQ(comparator.tolerance, c.tolerance);
    // The difference equals the tolerance exactly, 120 to 122 in the first row, so the limit
    // itself must still count as a match.
    EXPECT_DOUBLE_EQ(comparator.compare(singleTrackGroup(120, 0), singleTrackGroup(120 + c.tolerance, 0)), c.match);
  }
}

}  // namespace
}  // namespace tso::harmonize

namespace tso::harmonize {
namespace {

// The scoring model of a large crate takes both scores of a pair from one call; they must be the very
// values the two single calls give, in and beyond the band, up and down, with and without octaves, for
// unusable tempos, and in a shape whose band and exponent differ from the defaults.
TEST(TempoScore, BothScoresAtOnceEqualTheSingleCalls) {
  BpmScoreSettings steep;
  steep.band = 0.02;
  steep.penaltyExponent = 1.5;
  // The ratios fall on both sides of the bands: 120 to 126 is 5 %, inside the default band but
  // beyond the steep one, and 60, 120 and 240 are octaves apart.
  const double tempos[] = {0.0, -120.0, 60.0, 99.5, 100.0, 104.99, 118.0, 120.0, 121.37, 126.0, 139.99, 240.0,
                           std::nan(""), std::numeric_limits<double>::infinity()};
  for (const BpmScoreSettings& shape : {BpmScoreSettings{}, steep}) {
    for (const bool octaves : {false, true}) {
      for (const double from : tempos) {
        for (const double to : tempos) {
          const TempoScores both = tempoTransitionScores(from, to, octaves, shape);
          const double directed = tempoTransitionScore(from, to, octaves, shape, false);
          const double undirected = tempoTransitionScore(from, to, octaves, shape, true);
          // NaN is unequal even to itself, so a NaN from both calls needs its own check.
          if (std::isnan(directed)) {
            EXPECT_TRUE(std::isnan(both.directed)) << from << " -> " << to;
          } else {
            EXPECT_EQ(both.directed, directed) << from << " -> " << to;
          }
          if (std::isnan(undirected)) {
            EXPECT_TRUE(std::isnan(both.undirected)) << from << " -> " << to;
          } else {
            EXPECT_EQ(both.undirected, undirected) << from << " -> " << to;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace tso::harmonize
