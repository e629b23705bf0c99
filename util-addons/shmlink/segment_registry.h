#pragma once
// The process-wide table of shmlink's segments, keyed by handle number. It is used from the
// JavaScript thread only, so it holds no lock.
#include <cstdint>
#include <unordered_map>

#include "util-addons/shmlink/segment.h"

namespace tessaro::shmlink {

class SegmentRegistry {
 public:
  static SegmentRegistry& instance();

  // Registers the segment under its descriptor, which is its handle number.
  std::int32_t add(platform::os::NamedSharedMemory memory, std::uint64_t size);
  Segment* find(std::int32_t handle) noexcept;
  // Null unless the segment is registered and mapped.
  Segment* findMapped(std::int32_t handle) noexcept;
  // Closes the segment (unlinking its name when shmlink created it); false when it is unknown.
  bool remove(std::int32_t handle);

 private:
  std::unordered_map<std::int32_t, Segment> segments_;
};

}  // namespace tessaro::shmlink
