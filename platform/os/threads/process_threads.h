#pragma once
// The threads of this process and their CPU time (a Toolhelp thread snapshot, GetThreadTimes). There
// are no thread descriptions or start modules to ask for here (GetThreadDescription,
// NtQueryInformationThread): a thread's description is its name.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaro::platform::os {

struct ProcessThread {
  pid_t id = 0;
  std::string name;             // the whole name set through this layer, else the kernel's
  std::uint64_t startTime = 0;  // clock ticks after boot at which the thread started
};

// Every thread of this process (/proc/self/task). A thread that ends while they are read is left
// out; together with startTime its id tells a thread apart from a later one that got its id.
std::vector<ProcessThread> processThreads();

// The CPU time, user and kernel, that a thread of this process has used, in nanoseconds (its
// per-thread CPU clock); nullopt when the thread has ended or the id is no thread of this process.
std::optional<std::int64_t> threadCpuTime(pid_t id) noexcept;

}  // namespace tessaro::platform::os
