// The heap that beat tracking takes for a long activation, as the program's allocation functions see
// it: its memory grows with the square root of the length, where keeping every step's source tempi
// would take 2 bytes a tempo a frame.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "analysis/beatgrid/beat_tracker.h"
#include "testing/realtime/heap_meter.h"

namespace tessaro::inference::beatgrid {
namespace {

// The peak of the heap above what it held before, while the work ran.
template <typename Work>
std::int64_t peakOf(Work&& work) {
  const tso::testing::HeapMeter meter;
  work();
  return meter.peakGrowth();
}

TEST(BeatTrackingMemory, TwelveMinutesTakeAFewMegabytes) {
  // 12 minutes at 100 frames a second, a beat every half second.
  std::vector<float> activation(72000, 0.02f);
  for (std::size_t f = 10; f < activation.size(); f += 50) activation[f] = 0.9f;
  const BeatgridParams params;
  std::optional<std::vector<int>> beats;
  const std::int64_t peak = peakOf([&] { beats = trackBeats(activation, params, nullptr, nullptr); });
  ASSERT_TRUE(beats.has_value());
  EXPECT_FALSE(beats->empty());
  EXPECT_LT(peak, std::int64_t(8) << 20) << peak;
  // Every source tempo kept: 176 tempi x 2 bytes x 72000 frames, about 24 MB.
  std::optional<std::vector<int>> kept;
  EXPECT_GT(peakOf([&] { kept = trackBeats(activation, params, nullptr, nullptr, activation.size()); }), std::int64_t(24) << 20);
  EXPECT_EQ(kept, beats);
}

}  // namespace
}  // namespace tessaro::inference::beatgrid
