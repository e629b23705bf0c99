// The heap that beat tracking takes for a long activation, counted by the program's own allocation
// functions (replaced here, over malloc): its memory grows with the square root of the length, where
// keeping every step's source tempi would take 2 bytes a tempo a frame.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "analysis/beatgrid/beat_tracker.h"

namespace {

std::atomic<long long> heapBytes{0};
std::atomic<long long> heapPeak{0};

void noteAllocation(void* pointer) {
  const long long now = heapBytes += static_cast<long long>(malloc_usable_size(pointer));
  long long peak = heapPeak.load();
  while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace

// GCC takes free() after a replaced operator new for a mismatch; both sides here are malloc's.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  void* pointer = std::malloc(size == 0 ? 1 : size);
  if (pointer == nullptr) throw std::bad_alloc();
  noteAllocation(pointer);
  return pointer;
}
void operator delete(void* pointer) noexcept {
  if (pointer == nullptr) return;
  heapBytes -= static_cast<long long>(malloc_usable_size(pointer));
  std::free(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept { operator delete(pointer); }
#pragma GCC diagnostic pop

namespace tessaro::inference::beatgrid {
namespace {

// The peak of the heap above what it held before, while the work ran.
template <typename Work>
long long peakOf(Work&& work) {
  const long long before = heapBytes.load();
  heapPeak = before;
  work();
  return heapPeak.load() - before;
}

TEST(BeatTrackingMemory, TwelveMinutesTakeAFewMegabytes) {
  // 12 minutes at 100 frames a second, a beat every half second.
  std::vector<float> activation(72000, 0.02f);
  for (std::size_t f = 10; f < activation.size(); f += 50) activation[f] = 0.9f;
  const BeatgridParams params;
  std::optional<std::vector<int>> beats;
  const long long peak = peakOf([&] { beats = trackBeats(activation, params, nullptr, nullptr); });
  ASSERT_TRUE(beats.has_value());
  EXPECT_FALSE(beats->empty());
  EXPECT_LT(peak, 8ll << 20) << peak;
  // Every source tempo kept: 176 tempi x 2 bytes x 72000 frames, about 24 MB.
  std::optional<std::vector<int>> kept;
  EXPECT_GT(peakOf([&] { kept = trackBeats(activation, params, nullptr, nullptr, activation.size()); }), 24ll << 20);
  EXPECT_EQ(kept, beats);
}

}  // namespace
}  // namespace tessaro::inference::beatgrid
