// tso-test-slow-drive FOLDER MOUNTPOINT BYTES_PER_SECOND
//
// Serves FOLDER's files read-only at MOUNTPOINT (FUSE), every read at the pace of a drive that gives
// BYTES_PER_SECOND in all: the reads of all its readers share that rate, one after another, and the
// kernel caches none of their pages, so that a file read again is as slow as at first. Runs until
// the mount is taken away (fusermount -u) or it is killed.
#define FUSE_USE_VERSION 26
#include <fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::string folder;
double bytesPerSecond = 0;
std::mutex paceLock;
// When the drive is done with the reads handed to it so far.
std::chrono::steady_clock::time_point driveFreeAt;

std::string under(const char* path) { return folder + path; }

// Waits until the drive has given `bytes` after every read before it.
void pace(std::size_t bytes) {
  std::chrono::steady_clock::time_point done;
  {
    std::lock_guard lock(paceLock);
    const auto now = std::chrono::steady_clock::now();
    if (driveFreeAt < now) driveFreeAt = now;
    driveFreeAt += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(static_cast<double>(bytes) / bytesPerSecond));
    done = driveFreeAt;
  }
  std::this_thread::sleep_until(done);
}

int getattrOf(const char* path, struct stat* status) {
  return ::lstat(under(path).c_str(), status) == 0 ? 0 : -errno;
}

int readdirOf(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, struct fuse_file_info*) {
  DIR* directory = ::opendir(under(path).c_str());
  if (directory == nullptr) return -errno;
  while (const dirent* entry = ::readdir(directory)) {
    if (fill(buffer, entry->d_name, nullptr, 0) != 0) break;
  }
  ::closedir(directory);
  return 0;
}

int openOf(const char* path, struct fuse_file_info* info) {
  if ((info->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  const int descriptor = ::open(under(path).c_str(), O_RDONLY);
  if (descriptor < 0) return -errno;
  info->fh = static_cast<std::uint64_t>(descriptor);
  info->direct_io = 1;
  return 0;
}

int readOf(const char*, char* buffer, std::size_t size, off_t offset, struct fuse_file_info* info) {
  const ssize_t count = ::pread(static_cast<int>(info->fh), buffer, size, offset);
  if (count < 0) return -errno;
  pace(static_cast<std::size_t>(count));
  return static_cast<int>(count);
}

int releaseOf(const char*, struct fuse_file_info* info) {
  ::close(static_cast<int>(info->fh));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: tso-test-slow-drive FOLDER MOUNTPOINT BYTES_PER_SECOND\n");
    return 2;
  }
  folder = argv[1];
  bytesPerSecond = std::strtod(argv[3], nullptr);
  if (!(bytesPerSecond > 0)) {
    std::fprintf(stderr, "tso-test-slow-drive: the rate must be above 0 bytes a second\n");
    return 2;
  }
  fuse_operations operations{};
  operations.getattr = getattrOf;
  operations.readdir = readdirOf;
  operations.open = openOf;
  operations.read = readOf;
  operations.release = releaseOf;
  // In the foreground, so that its parent may kill it; reads from many threads at once.
  char name[] = "tso-test-slow-drive";
  char foreground[] = "-f";
  char options[] = "-oro,default_permissions,fsname=tso-slow-drive";
  char* arguments[] = {name, foreground, options, argv[2], nullptr};
  return fuse_main(4, arguments, &operations, nullptr);
}
