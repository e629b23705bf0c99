/*
 * Builds an ext4 image by running command-line tools, attaches it to a loop device and mounts it.
 * Each stage runs only if the one before succeeded; a failure leaves its reason in `failure_` and
 * the mount point empty, which is how callers see that nothing is mounted. Remounting reuses the
 * same image file, so its contents carry over while the device, folder or write access may change.
 */
#include "common/file-replacement/tests/loop_image.h"

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <vector>

namespace tessaro::files::testing {
namespace {

namespace fs = std::filesystem;

// Runs the program with its arguments (no shell); true when it exits with 0, its standard output
// in `output`.
bool run(const std::vector<std::string>& command, std::string* output = nullptr) {
  int pipe[2];
  if (::pipe(pipe) != 0) return false;
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::dup2(pipe[1], STDOUT_FILENO);
    ::close(pipe[0]);
    ::close(pipe[1]);
    std::vector<char*> arguments;
    for (const std::string& argument : command) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    ::execvp(arguments[0], arguments.data());
    ::_exit(127);
  }
  ::close(pipe[1]);
  std::string text;
  std::array<char, 256> buffer{};
  // Read to the end before waiting: a child that filled the pipe would block and never exit. The
  // read ends only once every write end is closed, the parent's own included.
  for (ssize_t count; (count = ::read(pipe[0], buffer.data(), buffer.size())) > 0;) text.append(buffer.data(), count);
  ::close(pipe[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return false;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  // Set even when the command failed, so the result has to be checked too. Closing newlines are
  // gone: "/dev/loop0\n" gives "/dev/loop0", usable as a path.
  if (output != nullptr) *output = text;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

LoopImage::LoopImage(const fs::path& folder, int megabytes, int inodeBytes) : image_(folder / "image.ext4") {
  if (::geteuid() != 0) {
    failure_ = "attaching and mounting an image needs root";
    return;
  }
  fs::create_directories(folder);
  if (!run({"truncate", "-s", std::to_string(megabytes) + "M", image_.string()}) ||
      !run(inodeBytes != 0 ? std::vector<std::string>{"mkfs.ext4", "-q", "-F", "-m", "0", "-I", std::to_string(inodeBytes), image_.string()}
                           : std::vector<std::string>{"mkfs.ext4", "-q", "-F", "-m", "0", image_.string()})) {
    failure_ = "mkfs.ext4 failed";
    return;
  }
  if (!attach()) return;
  const fs::path point = folder / "mount";
  fs::create_directories(point);
  if (::mount(device_.c_str(), point.c_str(), "ext4", 0, nullptr) != 0) {
    failure_ = "mount failed: " + std::string(std::strerror(errno));
    return;
  }
  // Set last, as a non-empty point is what counts as mounted. After a failed mount `device_` is
  // still set, so the destructor detaches it.
  point_ = point;
}

LoopImage::~LoopImage() {
  unmount();
  if (!device_.empty()) run({"losetup", "-d", device_});
}

bool LoopImage::attach() {
  std::string device;
  if (!run({"losetup", "-f", "--show", image_.string()}, &device) || device.empty()) {
    failure_ = "losetup failed";
    return false;
  }
  // Replaced only on success; after a failure the former device is still known and can be
  // detached.
  device_ = device;
  return true;
}

void LoopImage::unmount() {
  if (point_.empty()) return;
  ::sync();
  // A mount still in use refuses a plain unmount; the lazy one takes it out of the folder tree at
  // once.
  if (::umount(point_.c_str()) != 0) ::umount2(point_.c_str(), MNT_DETACH);
  point_.clear();
}

bool LoopImage::remount(bool anotherDevice, const fs::path& at, bool readOnly) {
  // Copied before unmount() clears `point_`.
  const fs::path point = at.empty() ? point_ : at;
  unmount();
  if (anotherDevice) {
    // Attached anew while the old device still holds it, so that it gets another number.
    const std::string old = device_;
    if (!attach()) return false;
    run({"losetup", "-d", old});
  }
  fs::create_directories(point);
  if (::mount(device_.c_str(), point.c_str(), "ext4", readOnly ? MS_RDONLY : 0, nullptr) != 0) {
    failure_ = "mount failed: " + std::string(std::strerror(errno));
    return false;
  }
  point_ = point;
  return true;
}

}  // namespace tessaro::files::testing
