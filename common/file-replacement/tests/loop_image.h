#pragma once
// A small ext4 file system in an image file, attached to a loop device and mounted, for the tests of
// what a file keeps when its file system comes back otherwise: through another loop device (another
// device number, as a drive plugged in again or a share mounted anew gets), at another folder. It
// needs the rights to attach and mount (root); `failure()` says why it is not mounted.
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace tessaro::files::testing {

class LoopImage {
 public:
  // The image of `megabytes` at `folder`/image.ext4, mounted at `folder`/mount; `inodeBytes` as
  // mkfs.ext4 -I takes it (128 keeps no birth time), its default where 0.
  explicit LoopImage(const std::filesystem::path& folder, int megabytes = 16, int inodeBytes = 0);
  LoopImage(const LoopImage&) = delete;
  LoopImage& operator=(const LoopImage&) = delete;
  // Unmounts it and detaches its loop device; the image file stays in the folder.
  ~LoopImage();

  bool mounted() const { return !point_.empty(); }
  const std::string& failure() const { return failure_; }
  // Where it is mounted now.
  const std::filesystem::path& top() const { return point_; }

  // Mounts it again: through another loop device where `anotherDevice`, at `at` where given (made
  // where missing), else where it was. False, with failure() set, where it could not.
  bool remount(bool anotherDevice, const std::filesystem::path& at = {}, bool readOnly = false);

 private:
  bool attach();
  void unmount();

  std::filesystem::path image_;
  std::string device_;
  std::filesystem::path point_;
  std::string failure_;
};

}  // namespace tessaro::files::testing
