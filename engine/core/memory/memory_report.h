#pragma once
// The memory report: the ledger's cells, the owners with the most bytes, and the process's own
// memory figures.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/memory/memory_account.h"

namespace tessaro::audio_engine::core::memory {

// One cell of the ledger as a report copies it.
struct Totals {
  std::int64_t current = 0;      // bytes booked now
  std::int64_t peak = 0;         // highest current ever
  std::int64_t count = 0;        // live bookings
  std::int64_t windowPeak = 0;   // highest current since the last report that reset window peaks
  std::int64_t countAtPeak = 0;  // count when peak was last raised
};

struct CategoryTotals {
  Totals heap;
  Totals mapped;
};

struct OwnerBytes {
  std::string owner;
  Category category = Category::other;
  Kind kind = Kind::heap;
  std::int64_t bytes = 0;
};

struct ReportOptions {
  std::uint64_t topOwners = 0;  // 0: no owner list
  bool resetWindowPeaks = false;
};

struct Report {
  CategoryTotals categories[kCategoryCount];
  std::int64_t heapBytes = 0;
  std::int64_t mappedBytes = 0;
  std::int64_t residentBytes = -1;
  std::int64_t peakResidentBytes = -1;
  std::int64_t footprintBytes = -1;
  std::int64_t mallocInUseBytes = -1;
  std::int64_t retainedFreeBytes = -1;
  std::int64_t untrackedBytes = 0;  // not clamped: may be negative
  std::vector<OwnerBytes> owners;
};

Report report(const ReportOptions& options);

// Bytes in use in the C heap; the platform gives no such figure, so always -1.
std::int64_t heapInUseBytes() noexcept;
// The process's resident bytes now (-1 when unknown).
std::int64_t residentBytes() noexcept;
// The process's highest resident bytes (0 when unknown).
std::int64_t peakResidentBytes() noexcept;
// The process's private bytes: anonymous resident memory plus what is swapped out (-1 when unknown).
std::int64_t footprintBytes() noexcept;

// Untracked heap bytes now, or -1 when the heap figure is unknown.
std::int64_t heapMark() noexcept;
// Growth of untracked heap bytes since a mark; 0 for a negative mark or no growth.
std::int64_t heapGrowthSince(std::int64_t mark) noexcept;

// Returns unused C heap memory to the system.
void trimHeap() noexcept;

}  // namespace tessaro::audio_engine::core::memory
