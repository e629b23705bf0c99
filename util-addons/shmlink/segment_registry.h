#pragma once
// The process-wide table of shmlink's segments, keyed by handle number. Every JavaScript
// environment of the process (the main thread and each worker thread) sees only the segments it
// created or opened itself: another environment's handle is "not found" there. The table has a
// lock, since environments run on threads of their own; a segment is only ever changed or removed
// by its own environment, so a reference that a lookup returns stays valid while that environment
// uses it.
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include <node_api.h>

#include "util-addons/shmlink/segment.h"

namespace tessaro::shmlink {

class SegmentRegistry {
 public:
  static SegmentRegistry& instance();

  // Registers the segment under its descriptor, which is its handle number, for `owner`.
  std::int32_t add(napi_env owner, platform::os::NamedSharedMemory memory, std::uint64_t size);
  // Null unless `owner` registered the segment.
  Segment* find(napi_env owner, std::int32_t handle);
  // Null unless `owner` registered the segment and it is mapped.
  Segment* findMapped(napi_env owner, std::int32_t handle);
  // Closes the segment (unlinking its name when shmlink created it); false when `owner` has no such
  // segment.
  bool remove(napi_env owner, std::int32_t handle);
  // Closes every segment of an environment that ends.
  void removeAll(napi_env owner);

 private:
  struct Entry {
    napi_env owner = nullptr;
    Segment segment;
  };

  std::mutex mutex_;
  std::unordered_map<std::int32_t, Entry> segments_;
};

}  // namespace tessaro::shmlink
