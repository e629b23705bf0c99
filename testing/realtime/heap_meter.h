#pragma once
// The heap as the program's operator new and delete see it, for tests that measure how much memory
// a piece of work holds or whether a block was freed. It counts through the same replaced
// allocation functions as the real-time checker (linking tso_testing_realtime), in the bytes that
// malloc gives each block.
#include <cstdint>

namespace tso::testing {

// The highest heap in use while it lives, above what was in use when it started. One at a time.
class HeapMeter {
 public:
  HeapMeter() noexcept;
  std::int64_t peakGrowth() const noexcept;

 private:
  std::int64_t start_;
};

// Watches one block: freedWatched() turns true once operator delete has released it.
void watchFree(const void* pointer) noexcept;
bool freedWatched() noexcept;

// What the replaced allocation functions keep (realtime_checker.cpp).
namespace detail {
std::int64_t heapInUse() noexcept;
std::int64_t heapPeak() noexcept;
void restartHeapPeak() noexcept;
void watchRelease(const void* pointer) noexcept;
bool watchedReleased() noexcept;
}  // namespace detail

}  // namespace tso::testing
