#pragma once
// The move-only owner of one descriptor (a handle of the plug-in host channel); -1 means none.
#include "platform/os/descriptors/unique_fd.h"

namespace tessaro {

class OwnedHandle {
 public:
  static constexpr int kNone = -1;

  OwnedHandle() noexcept = default;
  explicit OwnedHandle(int handle) noexcept : handle_(handle) {}
  explicit OwnedHandle(platform::os::UniqueFd fd) noexcept : handle_(std::move(fd)) {}

  int get() const noexcept { return handle_.get(); }
  explicit operator bool() const noexcept { return handle_.valid(); }
  // Closes the held descriptor when it differs from the new one, then holds the new one.
  void reset(int handle = kNone) noexcept { handle_.reset(handle); }
  int release() noexcept { return handle_.release(); }
  platform::os::UniqueFd takeFd() noexcept { return platform::os::UniqueFd(handle_.release()); }

 private:
  platform::os::UniqueFd handle_;
};

}  // namespace tessaro
