#pragma once
// Rewriting the content of an existing file in place, so that it stays the same file: its other
// names (hard links), its owner and group, its mode and its extended attributes are kept, and a file
// in a folder that takes no new files is rewritten all the same. Rewrites of one file exclude each
// other, in this process and in others, whichever of its names they open it by: each holds an
// exclusive lock on the file from its opening to its end, so each reads what the one before it
// wrote. Room for a longer content is reserved before the first byte changes, so that a full disk
// leaves the file as it was, and the new content is on the device before a rewrite is done.
#include <cstdint>
#include <span>
#include <string>

#include "platform/os/descriptors/unique_fd.h"

class FileRewrite {
 public:
  // Opens the regular file at the UTF-8 path (a link is followed) for reading and writing and waits
  // for its lock; a file system that keeps no locks leaves the rewrite unlocked. Throws
  // std::system_error: the open's error (EACCES for a file that takes no writes, EINVAL for
  // anything but a regular file, EISDIR for a folder) or the lock's.
  explicit FileRewrite(const std::string& path);

  std::uint64_t size() const;
  // Reads the content from its start, exactly as many bytes as `into` holds. Throws std::system_error
  // (EIO when the file holds fewer).
  void read(std::span<std::uint8_t> into) const;

  // Replaces the content with the bytes. When writing fails part way, `previous` (the content the
  // rewrite started from, where the caller holds it) is written back before the error leaves.
  // Throws std::system_error.
  void replace(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> previous = {});

  // Replaces the content with that of the regular file at the UTF-8 path `source`. Throws
  // std::system_error.
  void replaceWithFile(const std::string& source);

 private:
  // Makes room for `size` bytes; the file keeps its length and content when it fails.
  void reserveFor(std::uint64_t size);
  // Cuts the file to `size` bytes and flushes it to the device.
  void complete(std::uint64_t size);

  tessaro::platform::os::UniqueFd file_;
};
