#pragma once
// One mapping of a "process" request's shared audio block, opened by name (the client created it)
// and mapped for reading and writing; never past the object's real size.
#include <cstdint>
#include <string>

#include "platform/os/shared_memory.h"

namespace tessaro::stems_worker {

class SharedAudio {
 public:
  // Throws std::runtime_error "Failed to open shared memory '<name>': error <errno>" or "Failed to
  // map shared memory '<name>': error <errno>".
  void map(const std::string& name, std::uint64_t size);
  void unmap() noexcept;
  float* samples() const noexcept { return static_cast<float*>(view_.data()); }
  std::uint64_t size() const noexcept { return view_.length(); }

 private:
  platform::os::NamedSharedMemory mapping_;
  platform::os::MappedView view_;
};

}  // namespace tessaro::stems_worker
