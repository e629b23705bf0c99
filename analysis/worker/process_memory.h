#pragma once
// The process's own memory figures for the worker's memory lines, from /proc/self/statm: private
// bytes (resident pages not shared with other processes) and the working set (all resident pages).
// Both 0 when they cannot be read.
#include <cstdint>

namespace tessaro::inference::worker {

struct ProcessMemory {
  std::uint64_t privateBytes = 0;
  std::uint64_t workingSetBytes = 0;
};

ProcessMemory processMemory();

inline std::uint64_t toMiB(std::uint64_t bytes) { return bytes / 1048576; }

}  // namespace tessaro::inference::worker
