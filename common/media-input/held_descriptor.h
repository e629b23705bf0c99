#pragma once
// The descriptor of a held file. The process's descriptor budget may close it while no read uses
// it; the next use opens the file's path again, and takes the descriptor only when the path still
// leads to the same file (device and inode): a file renamed into place meanwhile is not the one that
// its readers read. A held file renamed within its folder is found there under its new name and
// read on from it, as an open descriptor would have; moved to another folder, removed or replaced,
// it is lost to its readers.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "common/media-input/file_locator.h"

namespace tessaro::media {

class DescriptorBudget;

class HeldDescriptor {
 public:
  // Takes over an open descriptor of the file at the UTF-8 path, which it is, and counts it in the
  // budget.
  HeldDescriptor(int descriptor, std::string path, FileLocator identity, DescriptorBudget& budget);
  ~HeldDescriptor();
  HeldDescriptor(const HeldDescriptor&) = delete;
  HeldDescriptor& operator=(const HeldDescriptor&) = delete;

  // The descriptor for as long as the use lives; none (-1, errno set) when it was closed and the
  // file cannot be opened again: EMFILE and the like, or ESTALE once the path no longer leads to it.
  class Use {
   public:
    Use(Use&& other) noexcept;
    Use& operator=(Use&&) = delete;
    ~Use();
    int descriptor() const noexcept { return descriptor_; }
    explicit operator bool() const noexcept { return descriptor_ >= 0; }

   private:
    friend class HeldDescriptor;
    Use(const HeldDescriptor* owner, int descriptor) noexcept : owner_(owner), descriptor_(descriptor) {}
    const HeldDescriptor* owner_;
    int descriptor_;
  };
  Use use() const noexcept;

  // The file was closed and its path found to lead elsewhere or nowhere: it can be read no more.
  bool lost() const noexcept { return lost_.load(std::memory_order_acquire); }
  bool isFile(dev_t device, ino_t inode) const noexcept { return identity_.isFile(device, inode); }
  bool isSameFile(const HeldDescriptor& other) const noexcept {
    return other.isFile(identity_.device(), identity_.inode());
  }

 private:
  friend class DescriptorBudget;
  // Closes the descriptor when no use holds it; the budget calls it under its own mutex.
  bool closeIfIdle() const noexcept;
  bool isOpen() const noexcept { return (state_.load(std::memory_order_acquire) & kClosed) == 0; }
  std::uint64_t lastUse() const noexcept { return lastUse_.load(std::memory_order_relaxed); }
  // Opens the path again onto the same file, or the file under the name it has now in the path's
  // folder (which the path then becomes); under reopening_.
  bool reopen() const noexcept;
  void release() const noexcept;

  // Twice the number of uses, plus kClosed while the descriptor is closed.
  static constexpr std::uint64_t kClosed = 1;
  static constexpr std::uint64_t kOneUse = 2;

  // Where the file is opened again from; under reopening_ once constructed.
  mutable std::string path_;
  const FileLocator identity_;
  DescriptorBudget& budget_;
  mutable std::atomic<std::uint64_t> state_{0};
  // Written only while closed (under reopening_); read by uses and by the budget's close.
  mutable std::atomic<int> descriptor_;
  mutable std::mutex reopening_;
  mutable std::atomic<bool> lost_{false};
  mutable std::atomic<std::uint64_t> lastUse_{0};
};

}  // namespace tessaro::media
