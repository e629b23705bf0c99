#pragma once
// The audio region that the engine side shares with the plug-in host: an anonymous memfd mapping.
// The creator hands its descriptor to the child when it starts it; the child adopts it.
#include <cstdint>
#include <optional>
#include <string>

#include "effects/foundation/process/owned_handle.h"
#include "platform/os/memory/shared_memory.h"

namespace tessaro {

class SharedMemoryRegion {
 public:
  SharedMemoryRegion() = default;
  SharedMemoryRegion(SharedMemoryRegion&& other) noexcept;
  SharedMemoryRegion& operator=(SharedMemoryRegion&& other) noexcept;
  SharedMemoryRegion(const SharedMemoryRegion&) = delete;
  SharedMemoryRegion& operator=(const SharedMemoryRegion&) = delete;
  ~SharedMemoryRegion() = default;

  // A new zero-filled region of exactly `size` bytes, mapped read/write.
  static std::optional<SharedMemoryRegion> create(std::uint64_t size, std::string& error);
  // Maps a region descriptor received from the parent; the descriptor is consumed on every path.
  static std::optional<SharedMemoryRegion> openInherited(OwnedHandle mapping, std::uint64_t expectedSize,
                                                         std::string& error);

  void* data() const noexcept { return view_.data(); }
  std::uint64_t size() const noexcept { return size_; }
  // The descriptor, still owned here; the engine side lists it for the child.
  int nativeHandle() const noexcept { return mapping_.get(); }

 private:
  OwnedHandle mapping_;
  platform::os::MappedView view_;
  std::uint64_t size_ = 0;
};

}  // namespace tessaro
