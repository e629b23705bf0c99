// The synth configuration of a generated project's evaluator.
#include <gtest/gtest.h>

#include "engine/export/synth/synth_config.h"
#include "engine/schedule/tests/schedule_fixture.h"

namespace tessaro::audio_engine::exporter {
namespace {

// The two arguments after the evaluator, the effects host switch and the thread count, are passed
// through unchanged; the other values are expected whatever the caller asks for.
TEST(SynthConfigTest, TheConfigurationCarriesTheDeskAndTheEvaluatorsControls) {
  const auto mix = schedule::testing::prepare(schedule::testing::tracks(2));
  const SynthConfig config = synthConfig(*mix->evaluator, true, 3);
  EXPECT_EQ(config.controller.carriedCount, 1024);
  EXPECT_EQ(config.controller.synth.blockSize, 2048);
  EXPECT_EQ(config.controller.synth.threads, 3);
  EXPECT_TRUE(config.channels.useEffectsHost);
  EXPECT_EQ(config.channels.masterChannel, 17);
  EXPECT_EQ(config.channels.metronomeChannel, 32);
  EXPECT_NEAR(config.channels.controlHorizon, 47.554, 1e-3);
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(config.controls.entries.empty());
  // Number 0 is excluded: entries run from 1 to 16383.
  for (const synth::ControlListEntry& entry : config.controls.entries) {
    EXPECT_GE(entry.number, 1u);
    EXPECT_LE(entry.number, 16383u);
  }
  // A thread count of 0 is accepted here too.
  EXPECT_FALSE(synthConfig(*mix->evaluator, false, 0).channels.useEffectsHost);
}

}  // namespace
}  // namespace tessaro::audio_engine::exporter
