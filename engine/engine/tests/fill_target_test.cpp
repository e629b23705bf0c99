// The fill target's adaptation with the session's values (8, 2, 646): up by one per shortage to 8,
// down by one after 646 blocks without one, shortages counted once and only while playing, within
// one continuity epoch and outside a hold.
#include <gtest/gtest.h>

#include "engine/engine/render/fill_target.h"

namespace tessaro::audio_engine::engine {
namespace {

TEST(FillTargetTest, ShortagesRaiseTheTargetAndALongCleanStretchLowersIt) {
  FillTarget fill(8, 2, 646);
  EXPECT_FALSE(fill.adapt(0, 0, true, false, 0));  // not armed before a pull that took blocks
  EXPECT_EQ(fill.current.load(), 2u);
  EXPECT_FALSE(fill.adapt(1, 1, true, false, 0));
  EXPECT_TRUE(fill.adapt(0, 0, true, false, 0));
  EXPECT_EQ(fill.current.load(), 3u);
  EXPECT_FALSE(fill.adapt(0, 0, true, false, 0));  // the same shortage counts once
  EXPECT_EQ(fill.underruns.load(), 1u);
  for (int shortage = 0; shortage < 10; ++shortage) {
    fill.adapt(1, 1, true, false, 0);
    fill.adapt(0, 0, true, false, 0);
  }
  EXPECT_EQ(fill.current.load(), 8u);
  EXPECT_EQ(fill.underruns.load(), 11u);
  for (int block = 0; block < 645; ++block) fill.adapt(1, 4, true, false, 0);
  EXPECT_EQ(fill.current.load(), 8u);
  fill.adapt(1, 4, true, false, 0);
  EXPECT_EQ(fill.current.load(), 7u);
  EXPECT_EQ(fill.lowestFill.load(), 4u);
}

TEST(FillTargetTest, NoShortageOutsideAPlayAHoldOrItsEpoch) {
  FillTarget fill(8, 2, 646);
  fill.adapt(1, 1, true, false, 5);
  EXPECT_FALSE(fill.adapt(0, 0, true, true, 5));   // holding
  EXPECT_FALSE(fill.adapt(0, 0, true, false, 6));  // a new epoch began
  EXPECT_FALSE(fill.adapt(0, 0, false, false, 5)); // no live play: disarmed
  EXPECT_FALSE(fill.adapt(0, 0, true, false, 5));
  EXPECT_EQ(fill.current.load(), 2u);
  EXPECT_EQ(fill.underruns.load(), 0u);
  FillTarget small(1, 0, 646);
  small.adapt(1, 0, true, false, 0);
  EXPECT_TRUE(small.adapt(0, 0, true, false, 0));
  EXPECT_EQ(small.current.load(), 1u);
}

}  // namespace
}  // namespace tessaro::audio_engine::engine
