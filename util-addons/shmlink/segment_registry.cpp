#include "util-addons/shmlink/segment_registry.h"

#include <utility>

namespace tessaro::shmlink {

SegmentRegistry& SegmentRegistry::instance() {
  // Destroyed at process exit, which closes what is still open and unlinks the names created here,
  // as a process's handles close when it ends.
  static SegmentRegistry registry;
  return registry;
}

std::int32_t SegmentRegistry::add(platform::os::NamedSharedMemory memory, std::uint64_t size) {
  const std::int32_t handle = memory.fd();
  Segment& segment = segments_[handle];
  segment.memory = std::move(memory);
  segment.view.reset();
  segment.size = size;
  return handle;
}

Segment* SegmentRegistry::find(std::int32_t handle) noexcept {
  const auto it = segments_.find(handle);
  return it == segments_.end() ? nullptr : &it->second;
}

Segment* SegmentRegistry::findMapped(std::int32_t handle) noexcept {
  Segment* segment = find(handle);
  return segment != nullptr && segment->mapped() ? segment : nullptr;
}

bool SegmentRegistry::remove(std::int32_t handle) { return segments_.erase(handle) != 0; }

}  // namespace tessaro::shmlink
