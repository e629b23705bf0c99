#include "decode-addon/files/locked_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#include "common/file-replacement/file_names.h"
#include "common/file-replacement/interrupted_rewrite.h"
#include "common/long-paths/local_file.h"
#include "platform/os/descriptors/file_lock.h"
#include "platform/os/descriptors/positional_read.h"

namespace {

namespace os = tessaro::platform::os;
using Clock = LockedFile::Clock;

constexpr std::chrono::milliseconds kFirstPause{1};
constexpr std::chrono::milliseconds kLongestPause{50};

os::UniqueFd openRegular(const std::string& path, tessaro::paths::FileAccess access) {
  // A rewrite in place that a kill stopped is finished before anyone reads or writes the file.
  tessaro::files::finishInterruptedRewrite(path);
  os::UniqueFd file(tessaro::paths::openDescriptor(path, access));
  if (!file) throw std::system_error(errno != 0 ? errno : EIO, std::generic_category(), "open failed");
  return file;
}

bool isLockless(const std::system_error& error) {
  return error.code() == std::errc::no_lock_available || error.code() == std::errc::operation_not_supported;
}

// Tries the lock until the deadline, with pauses that grow to a few hundredths of a second.
bool lockBefore(int file, bool shared, Clock::time_point deadline) {
  std::chrono::milliseconds pause = kFirstPause;
  for (;;) {
    if (shared ? os::tryLockShared(file) : os::tryLockExclusively(file)) return true;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, kLongestPause);
  }
}

}  // namespace

FileLockTimeout::FileLockTimeout(const std::string& path)
    : std::runtime_error(path + " stays locked by another writer (flock) for more than " +
                         std::to_string(LockedFile::kPatience.count()) + " s") {}

LockedFile LockedFile::forWriting(const std::string& path, Clock::time_point deadline) {
  deadline = std::max(deadline, Clock::now() + kLastTries);
  for (;;) {
    os::UniqueFd file = openRegular(path, tessaro::paths::FileAccess::ReadWrite);
    try {
      if (!lockBefore(file.get(), false, deadline)) throw FileLockTimeout(path);
    } catch (const std::system_error& error) {
      // Where the file system keeps no locks, writes exclude each other only within this process.
      if (isLockless(error)) return LockedFile(std::move(file));
      throw;
    }
    if (tessaro::files::namesFile(path, file.get(), tessaro::files::NameLookup::throughLinks)) {
      return LockedFile(std::move(file));
    }
  }
}

LockedFile LockedFile::forReading(const std::string& path, Clock::time_point deadline) {
  os::UniqueFd file = openRegular(path, tessaro::paths::FileAccess::ReadOnly);
  try {
    lockBefore(file.get(), true, deadline);
  } catch (const std::system_error& error) {
    if (!isLockless(error)) throw;
  }
  return LockedFile(std::move(file));
}

std::uint64_t LockedFile::size() const { return os::fileSize(file_.get()); }

bool LockedFile::isNamedBy(const std::string& path) const noexcept {
  return tessaro::files::namesFile(path, file_.get(), tessaro::files::NameLookup::throughLinks);
}

bool LockedFile::hasOtherNames() const {
  struct stat status {};
  if (::fstat(file_.get(), &status) != 0) throw std::system_error(errno, std::generic_category(), "fstat failed");
  return status.st_nlink > 1;
}
