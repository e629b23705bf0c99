#include "common/media-input/held_file.h"

extern "C" {
#include <libavutil/error.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "common/file-replacement/interrupted_rewrite.h"
#include "common/long-paths/local_file.h"

namespace tessaro::media {
namespace {

std::int64_t nanoseconds(const timespec& time) noexcept {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

}  // namespace

static_assert(kFileChanged == FFERRTAG('C', 'H', 'N', 'G'));

std::shared_ptr<const HeldFile> HeldFile::open(const std::string& utf8Path) {
  // A rewrite in place that a kill stopped is finished before the file is read.
  files::finishInterruptedRewrite(utf8Path);
  const int descriptor = paths::openDescriptor(utf8Path, paths::FileAccess::ReadOnly);
  if (descriptor < 0) return nullptr;
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) {
    const int error = errno;
    paths::closeDescriptor(descriptor);
    errno = error;
    return nullptr;
  }
  std::shared_ptr<HeldFile> file(new HeldFile(descriptor, utf8Path));
  file->size_ = static_cast<std::uint64_t>(status.st_size);
  file->modified_ = nanoseconds(status.st_mtim);
  file->statusChanged_ = nanoseconds(status.st_ctim);
  return file;
}

HeldFile::HeldFile(int descriptor, std::string path) noexcept : descriptor_(descriptor), path_(std::move(path)) {}

HeldFile::~HeldFile() { paths::closeDescriptor(descriptor_); }

bool HeldFile::changed() const noexcept {
  if (changed_.load(std::memory_order_relaxed)) return true;
  struct stat status {};
  // A writer's write or cut sets the times before it touches a byte, so a read whose file still
  // shows the opening's size and times afterwards read only bytes from before any change. The
  // change time alone also moves when the file loses its name to a rename (its bytes stay), so it
  // counts only while the file still has a name: a rewrite that puts the old modification time back.
  const bool same = ::fstat(descriptor_, &status) == 0 && static_cast<std::uint64_t>(status.st_size) == size_ &&
                    nanoseconds(status.st_mtim) == modified_ &&
                    (status.st_nlink == 0 || nanoseconds(status.st_ctim) == statusChanged_);
  if (!same) changed_.store(true, std::memory_order_relaxed);
  return !same;
}

int HeldFile::readAt(std::int64_t offset, std::uint8_t* buffer, int length) const noexcept {
  if (offset < 0 || length < 0) return AVERROR(EINVAL);
  // A change before the read shows after it too: only the one seen already is looked at here.
  if (changed_.load(std::memory_order_relaxed)) return kFileChanged;
  ssize_t count;
  do {
    count = ::pread(descriptor_, buffer, static_cast<std::size_t>(length), static_cast<off_t>(offset));
  } while (count < 0 && errno == EINTR);
  if (count < 0) return AVERROR(errno);
  if (changed()) return kFileChanged;
  return static_cast<int>(count);
}

std::size_t HeldFile::readUpTo(std::int64_t offset, std::uint8_t* buffer, std::size_t length) const noexcept {
  std::size_t done = 0;
  while (done < length) {
    const int got = readAt(offset + static_cast<std::int64_t>(done), buffer + done,
                           static_cast<int>(std::min<std::size_t>(length - done, 1 << 30)));
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

}  // namespace tessaro::media
