#pragma once
// What tells whether the content of a file changed: its size and last write time. Every write gives
// the file a new stamp, but one made within the same tick of the file system's clock as the write
// before it, which keeps that write's time, and one that leaves the size as it was.
#include <cstdint>
#include <optional>
#include <string>

struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // nanoseconds since 1970
  bool operator==(const FileStamp&) const = default;

  // Of an open file. Throws std::system_error.
  static FileStamp ofDescriptor(int descriptor);
  // Of the file at the UTF-8 path now; none when it cannot be opened (or the path is malformed).
  static std::optional<FileStamp> ofPath(const std::string& path) noexcept;
};
