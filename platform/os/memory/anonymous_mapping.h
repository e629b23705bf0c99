#pragma once
// Private anonymous memory straight from the kernel, for large buffers that are reserved and
// committed in one call: pages are zero and become resident on first touch (no MAP_POPULATE), so
// a large reservation costs nothing until it is written. The mapping is returned at destruction.
#include <cstddef>

namespace tessaro::platform::os {

class AnonymousMapping {
 public:
  AnonymousMapping() noexcept = default;
  // Maps `bytes` readable and writable bytes, page-aligned. Throws std::bad_alloc when the kernel
  // refuses (address space, commit limit). Zero bytes give an empty mapping without a call.
  explicit AnonymousMapping(std::size_t bytes);
  AnonymousMapping(AnonymousMapping&& other) noexcept;
  AnonymousMapping& operator=(AnonymousMapping&& other) noexcept;
  AnonymousMapping(const AnonymousMapping&) = delete;
  AnonymousMapping& operator=(const AnonymousMapping&) = delete;
  ~AnonymousMapping() { reset(); }

  void* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  // Unmaps now; the mapping is empty afterwards.
  void reset() noexcept;

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace tessaro::platform::os
