/*
 * Measures heap growth above a starting level and watches for one block's release, by passing on
 * to counters the whole program shares.
 */
#include "testing/realtime/heap_meter.h"

namespace tso::testing {

HeapMeter::HeapMeter() noexcept : start_(detail::heapInUse()) { detail::restartHeapPeak(); }

std::int64_t HeapMeter::peakGrowth() const noexcept { return detail::heapPeak() - start_; }

void watchFree(const void* pointer) noexcept { detail::watchRelease(pointer); }

bool freedWatched() noexcept { return detail::watchedReleased(); }

}  // namespace tso::testing
