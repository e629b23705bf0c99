#include "platform/os/threads/processor_affinity.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace tessaro::platform::os {
namespace {

struct CpuSetFree {
  void operator()(cpu_set_t* set) const noexcept { CPU_FREE(set); }
};

}  // namespace

std::vector<int> allowedProcessors() {
  // A kernel configured for more processors than a cpu_set_t holds refuses the short mask with
  // EINVAL: the mask grows until it fits.
  for (int capacity = CPU_SETSIZE; capacity <= (1 << 20); capacity *= 2) {
    std::unique_ptr<cpu_set_t, CpuSetFree> set(CPU_ALLOC(capacity));
    if (!set) return {};
    const std::size_t bytes = CPU_ALLOC_SIZE(capacity);
    CPU_ZERO_S(bytes, set.get());
    if (::sched_getaffinity(0, bytes, set.get()) != 0) {
      if (errno == EINVAL) continue;
      return {};
    }
    std::vector<int> processors;
    for (int cpu = 0; cpu < capacity; ++cpu) {
      if (CPU_ISSET_S(cpu, bytes, set.get())) processors.push_back(cpu);
    }
    return processors;
  }
  return {};
}

int allowedProcessorCount() {
  const auto allowed = static_cast<int>(allowedProcessors().size());
  if (allowed > 0) return allowed;
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

}  // namespace tessaro::platform::os
