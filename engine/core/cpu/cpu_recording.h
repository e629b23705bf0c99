#pragma once
// What the CPU monitor records: per sample the time, every thread's cumulative CPU time and the
// engine's memory.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/memory/memory_account.h"

namespace tessaro::audio_engine::core::cpu {

// One operating-system thread as the monitor saw it. A thread is told apart by its id and start
// time together, so a later thread that got an ended one's id has a series of its own.
struct ThreadSeries {
  std::uint64_t osThreadId = 0;
  std::uint64_t startTime = 0;       // the system's start time of the thread (clock ticks after boot)
  std::string name;                  // the thread's description, the latest non-empty one seen
  std::uint64_t parentThreadId = 0;  // no source for it: always 0
  // For a library thread that inherited an engine thread's "tso." name: that name's role, its
  // creator's category; else empty.
  std::string parentCategory;
  std::string module;          // the module that holds the start address; not known here: empty
  std::uint64_t firstSample = 0;  // index into Recording::times of the first sample that saw it
  std::vector<std::int64_t> cpuNanos;  // cumulative CPU time: cpuNanos[k] at times[firstSample + k]
};

struct MemorySample {
  // Per memory category, in its order: the highest heap bytes booked since the previous sample.
  std::array<std::int64_t, memory::kCategoryCount> categoryPeak{};
  std::int64_t mapped = 0;     // mapped bytes of all categories
  std::int64_t footprint = 0;  // the process's private bytes (resident bytes when unknown)
  std::int64_t untracked = 0;  // footprint that the accounts do not explain
};

struct Recording {
  bool monitored = false;          // true in every recording a monitor made
  std::vector<std::int64_t> times;  // of each sample, in ns on the trace clock
  std::vector<ThreadSeries> threads;  // in the order first seen
  std::vector<MemorySample> memory;   // parallel to times
  std::vector<std::int64_t> switches;  // parallel to times; no context-switch count here: all -1
  std::uint64_t monitorThreadId = 0;   // the "tso.cpu" thread
};

}  // namespace tessaro::audio_engine::core::cpu
