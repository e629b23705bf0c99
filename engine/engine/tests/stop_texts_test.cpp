// The slow-stop note and its phase, and the step kind names.
#include <gtest/gtest.h>

#include "engine/engine/play/stop_texts.h"

namespace tessaro::audio_engine::engine {
namespace {

TEST(StopTextsTest, TheNoteNamesTheSlowestPhaseTiesGoingToTheEarlier) {
  struct Case {
    StopTimes times;
    std::int32_t phase;
    std::string note;
  };
  const Case cases[] = {
      {{2.4, 0.1, 2.1, 0.1, 0.1}, 1, "the stop took 2.4 s: 2.1 s waiting for the render thread"},
      {{3.0, 0.2, 0.3, 0.4, 2.1}, 3, "the stop took 3.0 s: 2.1 s in the session's teardown on the message thread"},
      {{1.0, 0.5, 0.5, 0.5, 0.5}, 0, "the stop took 1.0 s: 0.5 s waiting for the control thread"},
      {{1.2, 0.1, 0.4, 0.4, 0.3}, 1, "the stop took 1.2 s: 0.4 s waiting for the render thread"},
      {{1.5, 0.1, 0.2, 1.2, 0.0}, 2, "the stop took 1.5 s: 1.2 s waiting for the message thread"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(slowestStopPhase(c.times), c.phase);
    EXPECT_EQ(stopNote(c.times), c.note);
  }
}

// Phases run from 0 to 3, so -1 and 4 both fall back to "the stop", and the unlisted step kind 7
// falls back to "step".
TEST(StopTextsTest, NamesOfPhasesAndStepKinds) {
  EXPECT_STREQ(stopPhaseName(-1), "the stop");
  EXPECT_STREQ(stopPhaseName(4), "the stop");
  EXPECT_STREQ(stopPhaseName(2), "the message thread");
  // The arguments are the total wait, the part of it spent in one phase, and that phase's index.
  EXPECT_EQ(stopWaitText(3.0, 2.5, 2), " (a stop has waited 3.0 s, 2.5 s of it for the message thread)");
  EXPECT_STREQ(playStepKindName(0), "seek");
  EXPECT_STREQ(playStepKindName(1), "loop");
  EXPECT_STREQ(playStepKindName(2), "edit");
  EXPECT_STREQ(playStepKindName(7), "step");
}

}  // namespace
}  // namespace tessaro::audio_engine::engine
