/*
 * Makes a FAT32 image in a fresh temporary folder and mounts it by running command-line tools
 * through the shell. The constructor works in steps and stops at the first that fails, leaving a
 * reason in failure_ and mounted_ false, so callers check mounted() before using top(). Remounting
 * reuses the same image file, and the destructor unmounts before it deletes.
 */
#include "testing/fat-images/fat_image.h"

#include <stdlib.h>

#include <cstdlib>
#include <system_error>

namespace tessaro::testing {
namespace {

namespace fs = std::filesystem;

// The paths given lie in a folder that mkdtemp named: nothing in them for the shell to take.
bool shell(const std::string& command) { return std::system(("{ " + command + "; } >/dev/null 2>&1").c_str()) == 0; }

}  // namespace

FatImage::FatImage(int megabytes) {
  std::string name = (fs::temp_directory_path() / "fat-image-XXXXXX").string();
  // mkdtemp replaces the X's in name itself, so the folder's path is read from name afterwards.
  if (::mkdtemp(name.data()) == nullptr) {
    failure_ = "no folder for the image: " + std::error_code(errno, std::generic_category()).message();
    return;
  }
  folder_ = name;
  mount_ = folder_ / "mount";
  fs::create_directory(mount_);
  if (!shell("command -v mkfs.fat && command -v fusefat && command -v fusermount")) {
    failure_ = "mkfs.fat, fusefat or fusermount is not installed (Debian's dosfstools, fusefat, fuse3)";
    return;
  }
  if (!shell("test -r /dev/fuse -a -w /dev/fuse")) {
    failure_ = "FUSE cannot be used: /dev/fuse is missing or not ours to open";
    return;
  }
  const std::string image = (folder_ / "image.fat32").string();
  // One sector per cluster keeps the cluster count high enough for FAT32: 40 MB in 512-byte
  // clusters is 81920.
  if (!shell("truncate -s " + std::to_string(megabytes) + "M " + image + " && mkfs.fat -F 32 -s 1 " + image)) {
    failure_ = "mkfs.fat cannot make an image of " + std::to_string(megabytes) + " MB";
    return;
  }
  // fusefat returns once the file system is mounted, leaving its daemon behind.
  if (!shell("fusefat -o rw+ " + image + " " + mount_.string())) {
    failure_ = "fusefat cannot mount an image here";
    return;
  }
  mounted_ = true;
}

bool FatImage::remount() {
  // When the plain unmount fails, for instance because a file is still open, -z detaches the mount
  // lazily.
  if (mounted_ && !shell("fusermount -u " + mount_.string())) shell("fusermount -u -z " + mount_.string());
  mounted_ = shell("fusefat -o rw+ " + (folder_ / "image.fat32").string() + " " + mount_.string());
  if (!mounted_) failure_ = "fusefat cannot mount the image again";
  return mounted_;
}

FatImage::~FatImage() {
  if (mounted_ && !shell("fusermount -u " + mount_.string())) shell("fusermount -u -z " + mount_.string());
  std::error_code ignored;
  // The error code overload keeps a failed removal from throwing out of the destructor.
  if (!folder_.empty()) fs::remove_all(folder_, ignored);
}

}  // namespace tessaro::testing
