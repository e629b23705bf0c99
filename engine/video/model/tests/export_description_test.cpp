/*
 * Checks that tempoAtBeat() picks the list entry of the whole beat and gives 60 divided by it, or
 * 0 where there is no usable length.
 */
#include "engine/video/model/export_spec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace video = tessaro::audio_engine::video;

namespace {

TEST(ExportSpecTempo, IsSixtyOverTheLengthOfTheWholeBeat) {
  video::ExportSpec spec;
  spec.beatSeconds = {0.5, 0.5, 0.48, 0.0, -0.5};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  struct Case {
    double beat;
    double bpm;
  };
  // 2.7 lies in beat 2, so 60 / 0.48 = 125. -0.5 must give 0 and not the 120 of beat 0, which
  // rules out simply cutting towards zero. Beats 3 and 4 have no positive length, and 5.0 is past
  // the end.
  const Case cases[] = {
      {0.0, 120.0}, {1.999, 120.0}, {2.7, 125.0},  {-0.5, 0.0},      {3.0, 0.0},   {4.2, 0.0},
      {5.0, 0.0},   {nan, 0.0},     {infinity, 0.0}, {-infinity, 0.0}, {1e300, 0.0}, {-1e300, 0.0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(spec.tempoAtBeat(c.beat), c.bpm) << c.beat;
}

TEST(ExportSpecTempo, AnEmptyListHasNoTempo) {
  EXPECT_EQ(video::ExportSpec{}.tempoAtBeat(0.0), 0.0);
}

}  // namespace
