/*
 * Keeps the process's open segments in one map under one mutex, each entry marked with the
 * environment that added it. Lookups and removals compare that owner first, then hand out a
 * pointer into the map or move the segment out. Removed segments are closed by their destructors
 * after the lock is released.
 */
#include "util-addons/shmlink/segment_registry.h"

#include <utility>
#include <vector>

namespace tessaro::shmlink {

SegmentRegistry& SegmentRegistry::instance() {
  // Destroyed at process exit, which closes what is still open and unlinks the names created here,
  // as a process's handles close when it ends.
  static SegmentRegistry registry;
  return registry;
}

std::int32_t SegmentRegistry::add(napi_env owner, platform::os::NamedSharedMemory memory, std::uint64_t size) {
  // Read before the move below, which hands the descriptor on to the entry.
  const std::int32_t handle = memory.fd();
  std::lock_guard lock(mutex_);
  Entry& entry = segments_[handle];
  entry.owner = owner;
  entry.segment.memory = std::move(memory);
  entry.segment.view.reset();
  entry.segment.size = size;
  return handle;
}

// The pointer outlives the lock because unordered_map keeps its elements in place when other
// entries are added or erased.
Segment* SegmentRegistry::find(napi_env owner, std::int32_t handle) {
  std::lock_guard lock(mutex_);
  const auto it = segments_.find(handle);
  return it == segments_.end() || it->second.owner != owner ? nullptr : &it->second.segment;
}

Segment* SegmentRegistry::findMapped(napi_env owner, std::int32_t handle) {
  Segment* segment = find(owner, handle);
  return segment != nullptr && segment->mapped() ? segment : nullptr;
}

bool SegmentRegistry::remove(napi_env owner, std::int32_t handle) {
  Segment closing;
  {
    std::lock_guard lock(mutex_);
    const auto it = segments_.find(handle);
    if (it == segments_.end() || it->second.owner != owner) return false;
    closing = std::move(it->second.segment);
    segments_.erase(it);
  }
  return true;  // `closing` closes the segment outside the lock
}

void SegmentRegistry::removeAll(napi_env owner) {
  // Declared before the lock so that it is destroyed after it, closing the segments unlocked.
  std::vector<Segment> closing;
  std::lock_guard lock(mutex_);
  for (auto it = segments_.begin(); it != segments_.end();) {
    if (it->second.owner == owner) {
      closing.push_back(std::move(it->second.segment));
      it = segments_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace tessaro::shmlink
