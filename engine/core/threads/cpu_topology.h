#pragma once
// What the diagnostics measure with: the machine's logical processors and their classes, the
// processor the calling thread runs on, the calling thread's CPU time and the cost of probing both.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tessaro::audio_engine::core {

struct CpuTopology {
  std::int32_t logical = 0;      // logical processors, as the standard library counts them
  std::int32_t performance = 0;  // letters 'P' in classes
  std::int32_t efficiency = 0;   // letters 'E' in classes
  // One letter per logical processor index: 'P' (a core of the highest class), 'E' (a lower class)
  // or '?' (unknown).
  std::string classes;
};

// The process-wide description, read once from sysfs on first use.
const CpuTopology& cpuTopology();

// Reads the classes under a sysfs root ("/sys"): the hybrid core and atom lists where the kernel
// has them, else differing per-processor capacities; where sysfs tells no classes apart, every
// processor counts as a performance core.
CpuTopology readCpuTopology(const std::filesystem::path& sysfsRoot, std::int32_t logical);

// Physical cores (distinct sibling sets under sysfsRoot); 0 when sysfs does not say. With processors
// given, only the cores that hold one of them count.
std::int32_t countPhysicalCores(const std::filesystem::path& sysfsRoot, const std::vector<std::int32_t>& processors = {});

// The performance processors of cpuTopology() that this process may run on (its affinity mask);
// a processor the topology leaves unclassed counts as one.
std::int32_t allowedPerformanceProcessors();

// The calling thread's current processor; -1 when unknown.
std::int32_t currentProcessor() noexcept;

// The calling thread's CPU time in nanoseconds, from its CPU clock; -1 when it cannot be read.
std::int64_t threadCpuNanos() noexcept;

// Mean cost in nanoseconds of one currentProcessor plus one threadCpuNanos call, measured once.
double probeOverheadNanos();

}  // namespace tessaro::audio_engine::core
