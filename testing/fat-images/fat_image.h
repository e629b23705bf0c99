#pragma once
// A FAT32 file system in an image file, mounted through FUSE (fusefat) as a USB stick is on many
// desktops: no modes, no fallocate, a resize to the size a file has refused (EPERM). It lies in a
// folder of its own under the system's folder for temporary files, unmounted and removed with the
// object; `failure()` says why it is not mounted.
#include <filesystem>
#include <string>

namespace tessaro::testing {

class FatImage {
 public:
  // An image of `megabytes` (at least 33 for FAT32's least count of 512-byte clusters).
  explicit FatImage(int megabytes = 40);
  FatImage(const FatImage&) = delete;
  FatImage& operator=(const FatImage&) = delete;
  ~FatImage();

  bool mounted() const { return mounted_; }
  const std::string& failure() const { return failure_; }
  const std::filesystem::path& top() const { return mount_; }

  // Unplugged and plugged in again at the same folder: fusefat numbers its files afresh. False, with
  // failure() set, where it could not be mounted again.
  bool remount();

 private:
  std::filesystem::path folder_;
  std::filesystem::path mount_;
  bool mounted_ = false;
  std::string failure_;
};

}  // namespace tessaro::testing
