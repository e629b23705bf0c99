#pragma once
// A named shared memory block between the analysis add-on and the analysis program: the side that
// writes a block creates it, the side that reads it opens it by name. The creator's name is new
// (created exclusively, readable and writable by this user alone) and disappears when the creator
// closes its block; a reader that still has it open keeps reading valid data.
#include <cstdint>
#include <string>

#include "platform/os/memory/shared_memory.h"

namespace tessaro::inference::ipc {

class SharedMemory {
 public:
  SharedMemory() = default;
  SharedMemory(SharedMemory&& other) noexcept;
  SharedMemory& operator=(SharedMemory&& other) noexcept;
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;
  ~SharedMemory() { close(); }

  // A new block of `size` bytes under a name that must not exist yet. Throws IpcError
  // ("CreateFileMapping failed: <name>", "MapViewOfFile failed: <name>").
  static SharedMemory create(const std::string& name, std::uint64_t size);
  // Maps `size` bytes of an existing block (0: the whole block, while size() stays 0). Throws
  // IpcError ("OpenFileMapping failed: <name>"; "MapViewOfFile failed: <name>" when the block is
  // smaller than `size`).
  static SharedMemory open(const std::string& name, std::uint64_t size);

  // Unmaps and releases this side's handle; idempotent.
  void close() noexcept;

  const std::string& name() const noexcept { return name_; }
  std::uint8_t* data() const noexcept { return static_cast<std::uint8_t*>(view_.data()); }
  std::uint64_t size() const noexcept { return size_; }
  // Bytes that may be read: the mapped length (the whole block after open with size 0).
  std::uint64_t mappedLength() const noexcept { return view_.length(); }

 private:
  std::string name_;
  platform::os::NamedSharedMemory handle_;
  platform::os::MappedView view_;
  std::uint64_t size_ = 0;
};

}  // namespace tessaro::inference::ipc
