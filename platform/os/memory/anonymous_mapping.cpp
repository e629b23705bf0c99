/*
 * Owns one mmap region per object, setting and clearing address and size together so that a null
 * address means there is nothing to unmap.
 */
#include "platform/os/memory/anonymous_mapping.h"

#include <sys/mman.h>

#include <new>
#include <utility>

namespace tessaro::platform::os {

AnonymousMapping::AnonymousMapping(std::size_t bytes) {
  // mmap refuses a length of zero, which would otherwise end in bad_alloc.
  if (bytes == 0) return;
  void* data = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (data == MAP_FAILED) throw std::bad_alloc();
  data_ = data;
  size_ = bytes;
}

AnonymousMapping::AnonymousMapping(AnonymousMapping&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

AnonymousMapping& AnonymousMapping::operator=(AnonymousMapping&& other) noexcept {
  if (this != &other) {
    // The old region must go first, as munmap needs the address and size that the next lines
    // overwrite.
    reset();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void AnonymousMapping::reset() noexcept {
  if (data_ != nullptr) ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace tessaro::platform::os
