#pragma once
// The processors this process may run on (GetProcessAffinityMask's process mask): the calling
// thread's affinity mask (sched_getaffinity), which taskset and cgroup cpusets set for the whole
// process and which the threads it starts inherit. Pools size themselves from it, not from the
// processors the machine has: under a mask of 8 of 15 processors, 15 workers would only take
// turns on 8.
#include <vector>

namespace tessaro::platform::os {

// The processor numbers in the mask, ascending; empty when it cannot be read.
std::vector<int> allowedProcessors();

// How many processors the mask holds; the online processors when it cannot be read; at least 1.
int allowedProcessorCount();

}  // namespace tessaro::platform::os
