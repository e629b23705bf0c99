/*
 * Creates an anonymous memory object, or adopts an inherited descriptor, and maps it into this
 * process. Both ways fill a local region step by step and return it only when complete, so a
 * failure leaves the caller with an error text and no half-built region. The size is stored after
 * the mapping has succeeded, so a size other than zero goes with a mapped view.
 */
#include "effects/foundation/process/shared_memory_region.h"

#include <cerrno>
#include <utility>

#include "effects/foundation/process/os_error_text.h"

namespace tessaro {

namespace {

constexpr const char* kSizeError = "Shared memory size must be greater than zero";
constexpr const char* kTooSmallError = "Shared memory region is smaller than expected";

}  // namespace

// The size is exchanged by hand: moving a plain integer would leave the old number in a source
// whose view is gone.
SharedMemoryRegion::SharedMemoryRegion(SharedMemoryRegion&& other) noexcept
    : mapping_(std::move(other.mapping_)), view_(std::move(other.view_)), size_(std::exchange(other.size_, 0)) {}

SharedMemoryRegion& SharedMemoryRegion::operator=(SharedMemoryRegion&& other) noexcept {
  if (this != &other) {
    view_ = std::move(other.view_);
    mapping_ = std::move(other.mapping_);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

std::optional<SharedMemoryRegion> SharedMemoryRegion::create(std::uint64_t size, std::string& error) {
  if (size == 0) {
    error = kSizeError;
    return std::nullopt;
  }
  SharedMemoryRegion region;
  try {
    region.mapping_ = OwnedHandle(platform::os::createAnonymousRegion("tessaro-audio-region", size));
  } catch (const std::system_error& failure) {
    error = osErrorText(failure);
    return std::nullopt;
  }
  try {
    region.view_ = platform::os::MappedView::map(region.mapping_.get(), size);
  } catch (const std::system_error& failure) {
    error = osErrorText("mmap", failure.code().value());
    return std::nullopt;
  }
  region.size_ = size;
  return region;
}

std::optional<SharedMemoryRegion> SharedMemoryRegion::openInherited(OwnedHandle mapping, std::uint64_t expectedSize,
                                                                    std::string& error) {
  // mmap refuses a length of zero with EINVAL, which the handler below would report as a region
  // that is too small.
  if (expectedSize == 0) {
    error = kSizeError;
    return std::nullopt;
  }
  SharedMemoryRegion region;
  try {
    // The descriptor is only borrowed here. It stays with the parameter until the mapping stands,
    // so the early return releases it.
    region.view_ = platform::os::MappedView::map(mapping.get(), expectedSize);
  } catch (const std::system_error& failure) {
    // The mapping refuses a range beyond the object's real size (checked with fstat) with EINVAL.
    error = failure.code().value() == EINVAL ? std::string(kTooSmallError) : osErrorText("mmap", failure.code().value());
    return std::nullopt;
  }
  region.mapping_ = std::move(mapping);
  region.size_ = expectedSize;
  return region;
}

}  // namespace tessaro
