#pragma once
// The check that every access to a segment passes: [offset, offset + length) lies within the
// segment's recorded size, and the sum does not wrap.
#include <cstdint>
#include <string>

#include <napi.h>

#include "util-addons/shmlink/segment.h"

namespace tessaro::shmlink {

inline bool segmentRangeFits(const Segment& segment, std::uint64_t offset, std::uint64_t length) noexcept {
  return offset <= segment.size && length <= segment.size - offset;
}

// Throws RangeError when the access does not fit.
inline void checkSegmentRange(Napi::Env env, const Segment& segment, std::uint64_t offset, std::uint64_t length) {
  if (segmentRangeFits(segment, offset, length)) return;
  throw Napi::RangeError::New(env, "Shared memory access out of range (offset " + std::to_string(offset) +
                                       " + length " + std::to_string(length) + " > mapped size " +
                                       std::to_string(segment.size) + ")");
}

}  // namespace tessaro::shmlink
