#pragma once
// One named memory segment that shmlink created or opened.
#include <cstdint>
#include <memory>

#include "platform/os/memory/shared_memory.h"

namespace tessaro::shmlink {

struct Segment {
  platform::os::NamedSharedMemory memory;
  // Shared with pending asynchronous copies, so that closing the segment or mapping it anew never
  // unmaps memory that a copy is still using.
  std::shared_ptr<const platform::os::MappedView> view;
  // The requested size after create, 0 after open, the mapped size after map.
  std::uint64_t size = 0;

  bool mapped() const noexcept { return view != nullptr; }
  char* data() const noexcept { return static_cast<char*>(view->data()); }
};

}  // namespace tessaro::shmlink
