/*
 * Checks the default values and duration of WaveformData, and how BlockBuffer grows in fixed
 * blocks while block lists handed out earlier stay readable.
 */
#include <gtest/gtest.h>

#include "analysis/vesk/waveform_data.h"

namespace Vesk::flow {
namespace {

TEST(WaveformData, Defaults) {
  const auto data = WaveformData::create();
  EXPECT_EQ(data->formatVersion, 2);
  EXPECT_EQ(data->sampleRate, 44100.0);
  EXPECT_EQ(data->hopSize, 1024);
  EXPECT_EQ(data->totalSamples, 0u);
  EXPECT_EQ(data->durationSeconds(), 0.0);
  for (const auto& track : data->tracks) {
    EXPECT_EQ(track.size(), 0);
    EXPECT_EQ(track.blockSize(), 512);
  }
  data->totalSamples = 88200;
  EXPECT_EQ(data->durationSeconds(), 2.0);
  data->sampleRate = 0.0;
  // A rate of zero gives a duration of 0 instead of a division by zero.
  EXPECT_EQ(data->durationSeconds(), 0.0);
}

TEST(BlockBuffer, GrowsInBlocksAndKeepsOldLists) {
  BlockBuffer<WaveformData::FeatureFrame> track(512);
  track.growTo(1);
  EXPECT_EQ(track.blocks()->size(), 1u);
  EXPECT_EQ(track.generation(), 1);
  track.at(0) = {0.5f, true};
  track.growTo(513);
  EXPECT_EQ(track.size(), 513);
  ASSERT_EQ(track.blocks()->size(), 2u);
  // Index 512 is the first item of the second block.
  EXPECT_EQ(&track.at(512), &(*track.blocks())[1]->items[0]);
  EXPECT_FALSE(track.at(512).set);
  EXPECT_EQ(track.at(512).value, 0.0f);
  track.growTo(10);  // below the size: nothing
  EXPECT_EQ(track.size(), 513);

  // The first list held one handle; the second block made a list of 2 x 1 + 8 = 10.
  const auto* before = track.blocks();
  EXPECT_EQ(before->capacity(), 10u);
  track.growTo(512 * 11);
  const auto* after = track.blocks();
  EXPECT_NE(before, after);
  // The eleventh block no longer fits in ten places, so a list of 2 x 10 + 8 is made.
  EXPECT_EQ(after->capacity(), 28u);
  // The old list keeps its ten handles and must stay alive, since a reader may still hold the
  // pointer.
  EXPECT_EQ(before->size(), 10u);
  // A list loaded earlier still reads what it could.
  EXPECT_EQ((*before)[0]->items[0].value, 0.5f);
  EXPECT_EQ(track.at(0).value, 0.5f);
  EXPECT_EQ(track.size(), 512 * 11);
}

}  // namespace
}  // namespace Vesk::flow
