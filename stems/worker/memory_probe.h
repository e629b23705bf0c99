#pragma once
// The stem worker's memory figures: how much memory a coming model load may still use, whether
// the system is short of memory, and the worker's own footprint.
#include <cstdint>
#include <optional>
#include <string>

#include "stems/separation/model_cache.h"

namespace tessaro::stems_worker {

struct SystemMemory {
  std::optional<std::uint64_t> availableBytes;  // MemAvailable
  std::optional<std::uint64_t> totalBytes;      // MemTotal
};

// The two figures of a /proc/meminfo text; a figure it lacks stays empty.
SystemMemory parseMeminfo(const std::string& text);
// Pressure: available memory below 1 % of the total (false while either is unknown).
bool underPressure(const SystemMemory& memory);

// The real figures: the system's available memory, narrowed to the adapter's free video memory
// when the device text resolves to a DirectML adapter that reports a budget.
separation::MemoryHeadroom queryMemoryHeadroom(const std::string& device);
// Budget less current usage of one adapter's local memory; empty when unknown.
std::optional<std::uint64_t> queryAdapterMemory(std::int32_t index);

struct MemoryProbe {
  std::optional<std::uint64_t> fakeMemoryBytes;
  bool fakePressure = false;

  // With a fake budget: that budget less the cached models (never below 0), the fake pressure.
  separation::MemoryHeadroom headroom(const std::string& device, std::uint64_t cachedBytes) const;
};

struct Footprint {
  double footprintMB = 0.0;      // anonymous resident plus swapped, in MiB
  double peakFootprintMB = 0.0;  // highest resident, in MiB
};
// Empty when the process's figures cannot be read.
std::optional<Footprint> memoryFootprint();

}  // namespace tessaro::stems_worker
