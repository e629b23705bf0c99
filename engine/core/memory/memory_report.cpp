/*
 * Sets the bytes booked in the ledger against the figures the kernel gives for the process, and
 * derives what the bookings do not account for. report copies the ledger's cells first, then reads
 * /proc/self/status, and takes the owner table's mutex only when owners are asked for. The cells
 * are read one by one without a lock, so a report made while buffers come and go may mix slightly
 * different moments. Since heapInUseBytes gives no figure, report falls back to the footprint,
 * heapMark returns -1 and heapGrowthSince returns 0.
 */
#include "engine/core/memory/memory_report.h"

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <utility>

#include "engine/core/memory/memory_ledger.h"

namespace tessaro::audio_engine::core::memory {
namespace {

// The process's figures from /proc/self/status, in bytes; -1 for a field that was not found.
struct ProcessFigures {
  std::int64_t resident = -1;      // VmRSS
  std::int64_t peakResident = -1;  // VmHWM
  std::int64_t anonymous = -1;     // RssAnon
  std::int64_t swapped = -1;       // VmSwap
};

ProcessFigures readProcessFigures() noexcept {
  ProcessFigures figures;
  std::FILE* status = std::fopen("/proc/self/status", "re");
  if (status == nullptr) return figures;
  const std::pair<const char*, std::int64_t*> fields[] = {{"VmRSS:", &figures.resident},
                                                          {"VmHWM:", &figures.peakResident},
                                                          {"RssAnon:", &figures.anonymous},
                                                          {"VmSwap:", &figures.swapped}};
  char line[256];
  while (std::fgets(line, sizeof line, status) != nullptr) {
    for (const auto& [name, value] : fields) {
      const std::size_t length = std::strlen(name);
      long long kib = 0;
      // The colon in each name keeps a longer field name from matching, and %lld skips the blanks
      // before the number. The kernel counts in KiB, so a VmRSS of 2048 kB becomes 2097152 bytes.
      if (std::strncmp(line, name, length) == 0 && std::sscanf(line + length, "%lld", &kib) == 1) {
        *value = static_cast<std::int64_t>(kib) * 1024;
      }
    }
  }
  std::fclose(status);
  return figures;
}

std::int64_t footprintOf(const ProcessFigures& figures) noexcept {
  // Anonymous memory is required, but a missing swap figure counts as 0: 300 MB anonymous with
  // swap unknown gives 300 MB, not -1.
  if (figures.anonymous < 0) return -1;
  return figures.anonymous + std::max<std::int64_t>(figures.swapped, 0);
}

std::int64_t trackedHeapBytes() noexcept {
  std::int64_t sum = 0;
  for (int c = 0; c < kCategoryCount; ++c) {
    sum += ledgerCell(static_cast<Category>(c), Kind::heap).current.load(std::memory_order_relaxed);
  }
  return sum;
}

Totals copyCell(LedgerCell& cell, bool resetWindowPeak) noexcept {
  Totals totals;
  totals.current = cell.current.load(std::memory_order_relaxed);
  totals.count = cell.count.load(std::memory_order_relaxed);
  totals.countAtPeak = cell.countAtPeak.load(std::memory_order_relaxed);
  // The fields are separate atomics, so current may be read before a matching peak is stored; the
  // max keeps peak from being reported below current.
  totals.peak = std::max(cell.peak.load(std::memory_order_relaxed), totals.current);
  // A reset starts the new window at the current bytes rather than 0, since those buffers are
  // still live. The exchange hands back the old window's peak in the same step, so no raise is
  // lost between a read and a write.
  const std::int64_t window = resetWindowPeak ? cell.windowPeak.exchange(totals.current, std::memory_order_relaxed)
                                              : cell.windowPeak.load(std::memory_order_relaxed);
  totals.windowPeak = std::max(totals.current, window);
  return totals;
}

}  // namespace

std::int64_t heapInUseBytes() noexcept { return -1; }

std::int64_t residentBytes() noexcept { return readProcessFigures().resident; }

std::int64_t peakResidentBytes() noexcept { return std::max<std::int64_t>(readProcessFigures().peakResident, 0); }

std::int64_t footprintBytes() noexcept { return footprintOf(readProcessFigures()); }

std::int64_t heapMark() noexcept {
  const std::int64_t inUse = heapInUseBytes();
  if (inUse < 0) return -1;
  return inUse - trackedHeapBytes();
}

std::int64_t heapGrowthSince(std::int64_t mark) noexcept {
  if (mark < 0) return 0;
  const std::int64_t now = heapMark();
  return now > mark ? now - mark : 0;
}

void trimHeap() noexcept { malloc_trim(0); }

Report report(const ReportOptions& options) {
  Report result;
  for (int c = 0; c < kCategoryCount; ++c) {
    const auto category = static_cast<Category>(c);
    CategoryTotals& totals = result.categories[c];
    totals.heap = copyCell(ledgerCell(category, Kind::heap), options.resetWindowPeaks);
    totals.mapped = copyCell(ledgerCell(category, Kind::mapped), options.resetWindowPeaks);
    result.heapBytes += totals.heap.current;
    result.mappedBytes += totals.mapped.current;
  }

  const ProcessFigures figures = readProcessFigures();
  result.residentBytes = figures.resident;
  result.peakResidentBytes = figures.peakResident > 0 ? figures.peakResident : -1;
  result.footprintBytes = footprintOf(figures);
  result.mallocInUseBytes = heapInUseBytes();
  if (result.mallocInUseBytes >= 0) {
    if (result.footprintBytes >= 0) result.retainedFreeBytes = result.footprintBytes - result.mallocInUseBytes;
    result.untrackedBytes = result.mallocInUseBytes - result.heapBytes;
  } else {
    // Mapped bytes are not subtracted because the footprint leaves out file-backed pages: a 300 MB
    // footprint with 220 MB booked on the heap gives 80 MB. The resident fallback does include
    // such pages, so it can come out higher.
    const std::int64_t base = result.footprintBytes >= 0 ? result.footprintBytes : result.residentBytes;
    result.untrackedBytes = base >= 0 ? base - result.heapBytes : 0;
  }

  if (options.topOwners == 0) return result;
  std::map<std::pair<Category, Kind>, std::vector<OwnerBytes>> groups;
  {
    OwnerTable& table = ownerTable();
    std::lock_guard lock(table.mutex);
    for (const auto& [key, bytes] : table.bytesByOwner) {
      if (bytes == 0) continue;
      const auto& [owner, category, kind] = key;
      const std::string& name = owner < table.names.size() ? table.names[owner] : table.names[0];
      groups[{category, kind}].push_back(OwnerBytes{name, category, kind, bytes});
    }
  }
  for (auto& [key, entries] : groups) {
    // Entries arrive by ascending owner id, the first part of the table's key, and the stable sort
    // keeps that order among equal byte counts.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const OwnerBytes& a, const OwnerBytes& b) { return a.bytes > b.bytes; });
    // The limit applies to each category and kind separately: with topOwners 3, groups of 5 and 2
    // entries contribute 3 and 2.
    const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(options.topOwners, entries.size()));
    std::move(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(keep), std::back_inserter(result.owners));
  }
  return result;
}

}  // namespace tessaro::audio_engine::core::memory
