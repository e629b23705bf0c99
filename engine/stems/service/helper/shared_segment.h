#pragma once
// A named block of shared memory through which one separation request's audio travels to the
// stem worker and its stems come back. This process creates it (under a name no other object has),
// writes the input, names it in the request, reads the stems the worker wrote over the input after
// the reply, and frees it; the worker only opens it by name.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/os/memory/shared_memory.h"

namespace tessaro::audio_engine::stems {

class SharedSegment {
 public:
  // A new segment of the size, mapped whole, its storage reserved. A name that exists already
  // (left by a crashed process that had the same id) is skipped for the next number, never opened.
  // Throws std::runtime_error: "a shared segment needs a size", "shm_open failed: <errno>",
  // "mmap failed: <errno>".
  static std::unique_ptr<SharedSegment> create(std::uint64_t size);

  // Unmaps the view and closes the object; the name goes with it, the memory with the worker's
  // last handle.
  ~SharedSegment();
  SharedSegment(const SharedSegment&) = delete;
  SharedSegment& operator=(const SharedSegment&) = delete;

  const std::string& name() const noexcept { return name_; }
  std::uint64_t size() const noexcept { return size_; }
  void* view() const noexcept { return view_.data(); }
  float* samples() const noexcept { return static_cast<float*>(view_.data()); }

 private:
  SharedSegment() = default;

  std::string name_;
  std::uint64_t size_ = 0;
  platform::os::NamedSharedMemory mapping_;
  platform::os::MappedView view_;
};

// The next segment name of this process: "Local\tso_s" + the process id + "_" + a counter that
// starts at 1.
std::string sharedSegmentName();

// Removes the segments of processes that no longer run (a killed engine never unlinked its segment,
// and the worker only opens it) and returns how many went.
std::size_t removeAbandonedSharedSegments();

}  // namespace tessaro::audio_engine::stems
