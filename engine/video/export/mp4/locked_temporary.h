#pragma once
// The temporary file of one MP4 export: made by this export alone (never an existing file, never
// through a link), locked while the export writes it, so that a second export to the same target is
// refused, and removed only while its name still leads to the file this export made.
#include <filesystem>

#include "platform/os/descriptors/unique_fd.h"

namespace tessaro::audio_engine::video {

class LockedTemporary {
 public:
  LockedTemporary() = default;
  LockedTemporary(const LockedTemporary&) = delete;
  LockedTemporary& operator=(const LockedTemporary&) = delete;
  ~LockedTemporary() { release(); }

  // Creates the file under path, for writing, and locks it. What a writer that is gone left under
  // the name (a file nobody locks, a link) is removed first, without opening it for writing or
  // following it. Throws Mp4Failure: "another export is writing this file" when a live export holds
  // the name, the path + " is not a regular file" for a pipe, folder or device there, or "opening: "
  // + the system's text and its negative code.
  void claim(const std::filesystem::path& path);

  bool held() const { return fd_.valid(); }
  int descriptor() const { return fd_.get(); }
  // True while the file is held and its name still leads to it.
  bool stillNamed() const;
  // Removes the name when it still leads to the file this export made, then lets the file go. Any
  // later call does nothing: the name may by then be another export's.
  void remove() noexcept;
  // Lets the file go and leaves the name alone (after the file was moved into place).
  void release() noexcept;

 private:
  std::filesystem::path path_;
  platform::os::UniqueFd fd_;
};

}  // namespace tessaro::audio_engine::video
