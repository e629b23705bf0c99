#pragma once
// One file opened once and read by every input of a source for as long as the source lives. A tag
// editor that renames a new file into place gives the name to another file; the holders keep
// reading the one they opened. A change made to the held file itself (a rewrite in place, a cut) is
// seen by its size and its modification and change times, and from then on every read fails with
// kFileChanged, so that no reader mixes bytes from before and after the change.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tessaro::media {

// FFmpeg-style error code (FFERRTAG 'C','H','N','G') of a read from a held file that has changed.
inline constexpr int kFileChanged = -static_cast<int>(0x474E4843u);

class HeldFile {
 public:
  // Opens the regular file at a UTF-8 path (common/long-paths/local_file.h). Null, with errno set,
  // when it cannot be opened; throws std::system_error for a malformed path.
  static std::shared_ptr<const HeldFile> open(const std::string& utf8Path);

  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  const std::string& path() const noexcept { return path_; }
  // Size and modification time (nanoseconds since 1970) when the file was opened.
  std::uint64_t size() const noexcept { return size_; }
  std::int64_t modifiedNanoseconds() const noexcept { return modified_; }

  // Reads up to length bytes at offset: the count, 0 at the end, kFileChanged once the file has
  // changed since it was opened (checked after the read, so the bytes returned are all from before
  // any change), or another negative AVERROR code.
  int readAt(std::int64_t offset, std::uint8_t* buffer, int length) const noexcept;
  // Reads up to length bytes at offset; fewer at the end of the file, after a read error or once
  // the file has changed since it was opened (then none of the bytes it changed are read).
  std::size_t readUpTo(std::int64_t offset, std::uint8_t* buffer, std::size_t length) const noexcept;
  // True once the file's size or modification time differ from those at its opening, or its change
  // time while it still has a name (losing its name to a rename changes only that).
  bool changed() const noexcept;

 private:
  HeldFile(int descriptor, std::string path) noexcept;

  int descriptor_;
  std::string path_;
  std::uint64_t size_ = 0;
  std::int64_t modified_ = 0;
  std::int64_t statusChanged_ = 0;
  mutable std::atomic<bool> changed_{false};
};

}  // namespace tessaro::media
