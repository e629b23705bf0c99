#pragma once
// Which file a name led to: its device and inode, and its birth time where the file system keeps
// one (a removed file's inode may be given to a file made later). A holder that let go of its
// descriptor opens the same file again by it: at the name it had, or under the name it has now in
// that name's folder (renamed within it); moved to another folder, removed or replaced, it is found
// nowhere.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tessaro::media {

class FileLocator {
 public:
  // The file the open descriptor reads; none when it cannot be examined.
  static std::optional<FileLocator> of(int descriptor) noexcept;
  // The regular file a UTF-8 path leads to now (links followed); none when it leads to none or is
  // malformed text.
  static std::optional<FileLocator> at(const std::string& utf8Path) noexcept;

  dev_t device() const noexcept { return device_; }
  ino_t inode() const noexcept { return inode_; }
  bool isFile(dev_t device, ino_t inode) const noexcept { return device == device_ && inode == inode_; }
  // Whether the open descriptor reads this file.
  bool isOpenIn(int descriptor) const noexcept;

  // A close-on-exec descriptor on this file: opened at the path when it leads here, else under the
  // name it has now among the entries of the path's folder (written to `path`). -1 with errno when
  // it cannot be opened (EMFILE and the like), and with ESTALE when it is in neither place.
  int open(std::string& utf8Path) const noexcept;

 private:
  FileLocator(dev_t device, ino_t inode, std::optional<std::int64_t> birth)
      : device_(device), inode_(inode), birth_(birth) {}
  // This file among the entries of the path's folder, opened under the name it has there (which the
  // path then becomes); -1 when none of them is it.
  int openRenamed(std::string& utf8Path) const noexcept;

  dev_t device_;
  ino_t inode_;
  // Nanoseconds since 1970; none where the file system does not say.
  std::optional<std::int64_t> birth_;
};

}  // namespace tessaro::media
