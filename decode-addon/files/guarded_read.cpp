#include "decode-addon/files/guarded_read.h"

extern "C" {
#include <libavutil/adler32.h>
}

#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>
#include <utility>

#include "decode-addon/files/read_attempt.h"
#include "platform/os/descriptors/positional_read.h"

namespace {

namespace os = tessaro::platform::os;

// The coarsest tick of a local file system's clock: FAT keeps last write times in steps of 2 s.
constexpr std::chrono::seconds kCoarsestTick{2};
// How long a reader that has opened the file, or taken the lock again, reads on before it lets a
// writer of ours in, and how long that writer must have waited: a read that ends soon after the
// opening lets no writer in midway, as when only the opening of a file held the lock.
constexpr std::chrono::milliseconds kWriterPatience{50};
// The bytes read again at a time where a change is looked at.
constexpr std::size_t kCheckBlock = 1 << 20;

bool isRacy(const FileStamp& stamp) {
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return stamp.modified > now - std::chrono::nanoseconds(kCoarsestTick).count();
}

std::uint32_t checksumOf(std::uint32_t running, std::span<const std::byte> bytes) {
  return av_adler32_update(running, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

constexpr std::uint32_t kChecksumStart = 1;

}  // namespace

std::shared_ptr<GuardedRead> GuardedRead::open(const std::string& path) {
  LockedFile file = LockedFile::forReading(path, LockedFile::Clock::now() + LockedFile::kPatience);
  const FileStamp opened = FileStamp::ofDescriptor(file.descriptor());
  const bool racy = isRacy(opened);
  return std::shared_ptr<GuardedRead>(new GuardedRead(path, std::move(file), opened, racy));
}

GuardedRead::GuardedRead(std::string path, LockedFile file, FileStamp opened, bool racy) noexcept
    : path_(std::move(path)), file_(std::move(file)), accepted_(opened), guarded_(file_.holdsLock()), racy_(racy) {}

FileStamp GuardedRead::stamp() const {
  const std::lock_guard<std::mutex> guard(mutex_);
  return accepted_;
}

std::uint64_t GuardedRead::size() const { return os::fileSize(file_.descriptor()); }

std::optional<std::size_t> GuardedRead::read(std::uint64_t offset, std::span<std::byte> buffer) {
  const std::lock_guard<std::mutex> guard(mutex_);
  // The file ends, for this read, where it was found to end: FFmpeg tries again and again there.
  if (end_ && offset >= *end_ && !changed_) return 0;
  if (!readOn()) return std::nullopt;
  const std::size_t count = os::readAt(file_.descriptor(), offset, buffer);
  if (count == 0) {
    // At the end the lock is let go until the reader comes back, which may be never.
    if (!opening_ && file_.holdsLock() && holds(false)) {
      file_.letGo();
      end_ = offset;
    }
    return changed_ ? std::nullopt : std::optional<std::size_t>(0);
  }
  record(offset, buffer.first(count));
  return count;
}

bool GuardedRead::readOn() noexcept {
  if (changed_) return false;
  if (!guarded_) return holds(false);
  if (file_.holdsLock()) {
    if (opening_ || LockedFile::Clock::now() < turnFrom_ || !file_.letWaitingWriterIn(kWriterPatience)) return holds(false);
    writerHadTurn_ = true;
  }
  ReadAttempt::stepAsideFor(this);
  bool rewrittenInPlace = false;
  if (!file_.takeTurnAgain(LockedFile::Clock::now() + LockedFile::kPatience, rewrittenInPlace)) {
    changed_ = true;
    return false;
  }
  turnFrom_ = LockedFile::Clock::now() + kWriterPatience;
  // A rewrite in place waited out is a writer's turn, whether or not this reader let go for it.
  return holds(std::exchange(writerHadTurn_, false) || rewrittenInPlace);
}

bool GuardedRead::holds(bool afterWriterTurn) noexcept {
  try {
    const os::FileInformation now = os::fileInformation(file_.descriptor());
    const FileStamp stamp{now.size, now.lastWriteNanoseconds};
    // A writer that rewrote a file with other names in place within one tick may have kept its stamp;
    // one that put a new file in place left this one as it was.
    const bool mayHaveChanged = !(stamp == accepted_) || (afterWriterTurn && racy_ && now.names > 0);
    if (!mayHaveChanged) return true;
    if (readsHold()) {
      accepted_ = stamp;
      racy_ = isRacy(stamp);
      return true;
    }
  } catch (const std::exception&) {
  }
  changed_ = true;
  file_.letGo();  // nothing more is read from it
  return false;
}

bool GuardedRead::readsHold() const {
  std::vector<std::byte> block(kCheckBlock);
  for (const Got& got : got_) {
    std::uint32_t checksum = kChecksumStart;
    for (std::uint64_t done = 0; done < got.length;) {
      const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kCheckBlock, got.length - done));
      const std::size_t count = os::readAt(file_.descriptor(), got.offset + done, std::span<std::byte>(block.data(), wanted));
      if (count == 0) return false;
      checksum = checksumOf(checksum, std::span<const std::byte>(block.data(), count));
      done += count;
    }
    if (checksum != got.checksum) return false;
  }
  return true;
}

void GuardedRead::record(std::uint64_t offset, std::span<const std::byte> bytes) {
  // Reads that follow each other extend one run.
  if (!got_.empty() && got_.back().offset + got_.back().length == offset) {
    got_.back().length += bytes.size();
    got_.back().checksum = checksumOf(got_.back().checksum, bytes);
    return;
  }
  got_.push_back({offset, bytes.size(), checksumOf(kChecksumStart, bytes)});
}

void GuardedRead::opened() noexcept {
  const std::lock_guard<std::mutex> guard(mutex_);
  opening_ = false;
  turnFrom_ = LockedFile::Clock::now() + kWriterPatience;
}

void GuardedRead::stepAside() noexcept {
  const std::lock_guard<std::mutex> guard(mutex_);
  if (!file_.holdsLock()) return;
  file_.letGo();
  writerHadTurn_ = true;
}

bool GuardedRead::writerHadTurn() const noexcept {
  const std::lock_guard<std::mutex> guard(mutex_);
  return writerHadTurn_;
}

void GuardedRead::finish() noexcept {
  const std::lock_guard<std::mutex> guard(mutex_);
  if (!changed_ && writerHadTurn_) {
    // What was read before a writer's turn is looked at once the writer is done.
    bool rewrittenInPlace = false;
    if (file_.takeTurnAgain(LockedFile::Clock::now() + LockedFile::kPatience, rewrittenInPlace)) {
      holds(true);
    } else {
      changed_ = true;
    }
    writerHadTurn_ = false;
  } else if (!changed_ && (!guarded_ || file_.holdsLock())) {
    holds(false);
  }
  file_.letGo();
}

bool GuardedRead::changed() const noexcept {
  const std::lock_guard<std::mutex> guard(mutex_);
  return changed_;
}
