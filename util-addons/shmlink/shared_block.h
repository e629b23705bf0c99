#pragma once
// One reference-counted block of 32-bit floats in named shared memory, mapped for its whole life.
#include <cstdint>

#include "platform/os/memory/shared_memory.h"

namespace tessaro::shmlink {

struct SharedBlock {
  platform::os::NamedSharedMemory memory;
  platform::os::MappedView view;
  std::uint64_t size = 0;  // bytes
  std::int32_t referenceCount = 1;

  std::uint64_t floatCount() const noexcept { return size / sizeof(float); }
  float* floats() const noexcept { return static_cast<float*>(view.data()); }
};

}  // namespace tessaro::shmlink
