/*
 * Checks the exact text of the trace names and the distance into a beat that BeatPhase finds in a
 * small beat map.
 */
#include "engine/schedule/trace_names.h"

#include <gtest/gtest.h>

#include "engine/schedule/beats/beat_phase.h"
#include "engine/timeline/beats/beat_map.h"

namespace schedule = tessaro::audio_engine::schedule;

namespace {

TEST(TraceNames, TextsOfEachKind) {
  EXPECT_EQ(schedule::audioName("a/b"), "audio:a/b");
  // The largest 64-bit value must be printed unsigned and in full.
  EXPECT_EQ(schedule::conversationName(18446744073709551615u), "conversation:18446744073709551615");
  EXPECT_EQ(schedule::premixName(0), "premix:0");
  EXPECT_EQ(schedule::laneName(-1), "lane:-1");
  EXPECT_EQ(schedule::laneName(12), "lane:12");
  EXPECT_EQ(schedule::masterLaneName(), "master");
  EXPECT_EQ(schedule::stemName("k", -3), "stem:k/-3");
}

TEST(BeatPhase, OffsetIntoTheBeat) {
  tessaro::audio_engine::timeline::runtime::BeatMap map;
  for (int i = 0; i < 4; ++i) map.entries.push_back({0.5 * i, 0.5, true});
  map.endSeconds = 2;
  const schedule::BeatPhase inside(1.2, 2, map);
  EXPECT_EQ(inside.value, 0);
  EXPECT_EQ(inside.seconds, 1.2);
  EXPECT_DOUBLE_EQ(inside.intoBeat, 0.2);
  // Entry 2 begins at 1.0, so 0.9 lies before it and the distance is negative, not clamped to 0.
  EXPECT_LT(schedule::BeatPhase(0.9, 2, map).intoBeat, 0);
}

}  // namespace
