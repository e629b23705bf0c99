#include "common/media-input/held_file.h"

extern "C" {
#include <libavutil/crc.h>
#include <libavutil/error.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "common/file-replacement/interrupted_rewrite.h"
#include "common/long-paths/local_file.h"
#include "common/media-input/descriptor_budget.h"

namespace tessaro::media {
namespace {

std::int64_t nanoseconds(const timespec& time) noexcept {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

ssize_t readFully(int descriptor, std::uint8_t* buffer, std::size_t length, std::int64_t offset) noexcept {
  ssize_t count;
  do {
    count = ::pread(descriptor, buffer, length, static_cast<off_t>(offset));
  } while (count < 0 && errno == EINTR);
  return count;
}

// Settling passes: a file that a writer keeps changing is taken once its relied bytes held through
// this many looks in a row.
constexpr int kSettlePasses = 8;
// Reads again of one read whose file changed meanwhile.
constexpr int kReadPasses = 4;
// A change is looked at once the file has rested this long, or after the longest wait.
constexpr std::chrono::milliseconds kQuiet{20};
constexpr std::chrono::milliseconds kQuietLook{4};
constexpr std::chrono::milliseconds kLongestWait{1000};

}  // namespace

static_assert(kFileChanged == FFERRTAG('C', 'H', 'N', 'G'));
static_assert(kFileLost == FFERRTAG('L', 'O', 'S', 'T'));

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
  return std::shared_ptr<const HeldFile>(new HeldFile(descriptor, utf8Path, status));
}

HeldFile::HeldFile(int descriptor, std::string path, const struct stat& status)
    : path_(std::move(path)),
      opened_{static_cast<std::uint64_t>(status.st_size), nanoseconds(status.st_mtim)},
      descriptor_(descriptor, path_, status.st_dev, status.st_ino, DescriptorBudget::process()),
      acceptedSize_(opened_.size),
      acceptedModified_(opened_.modified) {}

HeldFile::~HeldFile() = default;

std::optional<HeldFile::Stamp> HeldFile::stampOf(int descriptor) noexcept {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) return std::nullopt;
  return Stamp{static_cast<std::uint64_t>(status.st_size), nanoseconds(status.st_mtim)};
}

HeldFile::Stamp HeldFile::accepted() const noexcept {
  return {acceptedSize_.load(std::memory_order_acquire), acceptedModified_.load(std::memory_order_acquire)};
}

std::optional<HeldFile::Fingerprint> HeldFile::fingerprintOf(int descriptor, Range range, Got* got) noexcept {
  const AVCRC* table = av_crc_get_table(AV_CRC_32_IEEE);
  std::array<std::uint8_t, 16384> piece;
  Fingerprint fingerprint{range, 0, 0xFFFFFFFFu};
  while (fingerprint.length < range.length) {
    const auto wanted = static_cast<std::size_t>(
        std::min<std::int64_t>(range.length - fingerprint.length, static_cast<std::int64_t>(piece.size())));
    const std::int64_t at = range.offset + fingerprint.length;
    const ssize_t count = readFully(descriptor, piece.data(), wanted, at);
    if (count < 0) return std::nullopt;
    if (got != nullptr) {
      // Where the piece and the reader's bytes overlap (as far as the piece reached) they agree.
      const std::int64_t from = std::max(at, got->offset);
      const std::int64_t gotTo = std::min(at + static_cast<std::int64_t>(wanted), got->offset + got->length);
      if (from < gotTo && (at + count < gotTo || std::memcmp(piece.data() + (from - at), got->bytes + (from - got->offset),
                                                             static_cast<std::size_t>(gotTo - from)) != 0)) {
        got->differs = true;
      }
    }
    if (count == 0) break;
    fingerprint.checksum = av_crc(table, fingerprint.checksum, piece.data(), static_cast<std::size_t>(count));
    fingerprint.length += count;
  }
  return fingerprint;
}

HeldFile::ReadBlocks::ReadBlocks(Range range)
    : audio(range),
      count(static_cast<std::size_t>((range.length + kBytes - 1) / kBytes)),
      checksums(new std::atomic<std::uint32_t>[count]()),
      read(new std::atomic<std::uint64_t>[(count + 63) / 64]()) {}

HeldFile::Range HeldFile::ReadBlocks::block(std::size_t index) const noexcept {
  const std::int64_t start = static_cast<std::int64_t>(index) * kBytes;
  return {audio.offset + start, std::min(kBytes, audio.length - start)};
}

bool HeldFile::ReadBlocks::isRead(std::size_t index) const noexcept {
  return (read[index / 64].load(std::memory_order_acquire) >> (index % 64) & 1) != 0;
}

void HeldFile::fingerprintReadsOf(Range audio) const noexcept {
  if (audio.offset < 0 || audio.length <= 0) return;
  std::lock_guard lock(mutex_);
  if (readBlocksOwner_) return;
  try {
    readBlocksOwner_ = std::make_unique<const ReadBlocks>(audio);
  } catch (...) {
    // Without memory for them, reads go unfingerprinted: a change then finds fewer bytes to check.
    return;
  }
  readBlocks_.store(readBlocksOwner_.get(), std::memory_order_release);
}

bool HeldFile::fingerprintRead(int descriptor, Got got) const noexcept {
  const ReadBlocks* blocks = readBlocks_.load(std::memory_order_acquire);
  if (blocks == nullptr) return true;
  const std::int64_t from = std::max(got.offset, blocks->audio.offset);
  const std::int64_t to = std::min(got.offset + got.length, blocks->audio.offset + blocks->audio.length);
  if (from >= to) return true;
  const auto last = static_cast<std::size_t>((to - 1 - blocks->audio.offset) / ReadBlocks::kBytes);
  for (auto index = static_cast<std::size_t>((from - blocks->audio.offset) / ReadBlocks::kBytes); index <= last;
       ++index) {
    if (blocks->isRead(index)) continue;
    const Range block = blocks->block(index);
    const std::optional<Fingerprint> fingerprint = fingerprintOf(descriptor, block, &got);
    // The block as the file holds it now is not what the read got: it is being written.
    if (got.differs) {
      fail(Change::altered);
      return false;
    }
    // Unreadable or cut short now: a later read of it fingerprints it, or a change is seen first.
    if (!fingerprint || fingerprint->length != block.length) continue;
    blocks->checksums[index].store(fingerprint->checksum, std::memory_order_relaxed);
    blocks->read[index / 64].fetch_or(std::uint64_t{1} << (index % 64), std::memory_order_release);
  }
  return true;
}

bool HeldFile::readBlocksHold(int descriptor) const noexcept {
  const ReadBlocks* blocks = readBlocks_.load(std::memory_order_acquire);
  if (blocks == nullptr) return true;
  for (std::size_t index = 0; index < blocks->count; ++index) {
    if (!blocks->isRead(index)) continue;
    const Range block = blocks->block(index);
    const std::optional<Fingerprint> now = fingerprintOf(descriptor, block);
    if (!now || now->length != block.length ||
        now->checksum != blocks->checksums[index].load(std::memory_order_relaxed)) {
      return false;
    }
  }
  return true;
}

int HeldFile::fail(Change change) const noexcept {
  int none = static_cast<int>(Change::none);
  change_.compare_exchange_strong(none, static_cast<int>(change));
  return failure();
}

int HeldFile::failure() const noexcept {
  return change_.load() == static_cast<int>(Change::lost) ? kFileLost : kFileChanged;
}

std::optional<HeldFile::Stamp> HeldFile::quietStamp(int descriptor) const noexcept {
  std::optional<Stamp> last = stampOf(descriptor);
  if (!last || restless_.load()) return last;
  const auto started = std::chrono::steady_clock::now();
  auto changed = started;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now - changed >= kQuiet) return last;
    if (now - started >= kLongestWait) {
      // A file that never rests is looked at as it is, from now on until it rests.
      restless_.store(true);
      return last;
    }
    std::this_thread::sleep_for(kQuietLook);
    const std::optional<Stamp> seen = stampOf(descriptor);
    if (!seen) return seen;
    if (!(*seen == *last)) {
      last = seen;
      changed = std::chrono::steady_clock::now();
    }
  }
}

bool HeldFile::settle(int descriptor) const noexcept {
  for (int pass = 0; pass < kSettlePasses; ++pass) {
    if (change_.load() != static_cast<int>(Change::none)) return false;
    if (const std::optional<Stamp> now = stampOf(descriptor); !now || *now == accepted()) return now.has_value();
    // A writer that moves the audio within the file writes on for a while: what its bytes are is
    // looked at once it has finished, when a move shows at the bytes relied on.
    const std::optional<Stamp> seen = quietStamp(descriptor);
    if (!seen) return false;
    // Its readers have not said yet what they rely on: what they read so far may lie on both sides.
    if (!told_) {
      fail(Change::altered);
      return false;
    }
    // Only what the readers depend on counts: a tag rewritten beside the audio leaves it as it was.
    for (const Fingerprint& before : relied_) {
      const std::optional<Fingerprint> now = fingerprintOf(descriptor, before.range);
      if (!now) return false;
      if (now->length != before.length || now->checksum != before.checksum) {
        fail(Change::altered);
        return false;
      }
    }
    // Nor may any audio already read differ: its readers would go on from it into the new audio.
    if (!readBlocksHold(descriptor)) {
      fail(Change::altered);
      return false;
    }
    // Taken only when no further change came while the bytes were looked at.
    const std::optional<Stamp> after = stampOf(descriptor);
    if (!after) return false;
    if (*after == *seen || pass + 1 == kSettlePasses) {
      acceptedSize_.store(after->size, std::memory_order_release);
      acceptedModified_.store(after->modified, std::memory_order_release);
      return true;
    }
  }
  return true;
}

void HeldFile::relyOn(const std::vector<Range>& ranges) const noexcept {
  const HeldDescriptor::Use use = descriptor_.use();
  if (!use) {
    if (descriptor_.lost()) fail(Change::lost);
    return;
  }
  std::lock_guard lock(mutex_);
  try {
    for (int pass = 0; pass < kSettlePasses; ++pass) {
      if (!settle(use.descriptor())) return;
      std::vector<Fingerprint> taken;
      for (const Range& range : ranges) {
        if (range.offset < 0 || range.length <= 0) continue;
        const bool known = std::any_of(relied_.begin(), relied_.end(), [&](const Fingerprint& fingerprint) {
          return fingerprint.range.offset == range.offset && fingerprint.range.length == range.length;
        });
        if (known) continue;
        const std::optional<Fingerprint> fingerprint = fingerprintOf(use.descriptor(), range);
        if (!fingerprint) return;
        taken.push_back(*fingerprint);
      }
      // A change while they were read leaves them to be read again, once it is settled.
      const std::optional<Stamp> after = stampOf(use.descriptor());
      if (!after) return;
      if (*after == accepted() || pass + 1 == kSettlePasses) {
        relied_.insert(relied_.end(), taken.begin(), taken.end());
        told_ = true;
        return;
      }
    }
  } catch (...) {
    // Without memory for them, the ranges go unrecorded: a change then finds fewer bytes to check.
  }
}

bool HeldFile::holdsMoved(const HeldFile& earlier, const std::vector<Range>& ranges,
                          std::int64_t shift) const noexcept {
  std::vector<Fingerprint> before;
  try {
    std::lock_guard lock(earlier.mutex_);
    for (const Range& range : ranges) {
      const auto found = std::find_if(earlier.relied_.begin(), earlier.relied_.end(), [&](const Fingerprint& f) {
        return f.range.offset == range.offset && f.range.length == range.length;
      });
      if (found == earlier.relied_.end()) return false;
      before.push_back(*found);
    }
  } catch (...) {
    return false;
  }
  const HeldDescriptor::Use use = descriptor_.use();
  if (!use) return false;
  for (const Fingerprint& fingerprint : before) {
    const Range moved{fingerprint.range.offset + shift, fingerprint.range.length};
    if (moved.offset < 0) return false;
    const std::optional<Fingerprint> now = fingerprintOf(use.descriptor(), moved);
    if (!now || now->length != fingerprint.length || now->checksum != fingerprint.checksum) return false;
  }
  return true;
}

int HeldFile::readAt(std::int64_t offset, std::uint8_t* buffer, int length) const noexcept {
  if (offset < 0 || length < 0) return AVERROR(EINVAL);
  if (change_.load() != static_cast<int>(Change::none)) return failure();
  const HeldDescriptor::Use use = descriptor_.use();
  if (!use) return descriptor_.lost() ? fail(Change::lost) : AVERROR(errno);
  // What the read got is taken as the file's bytes from now on, where it is audio that is relied on.
  const auto taken = [&](ssize_t count) {
    return fingerprintRead(use.descriptor(), Got{offset, buffer, count}) ? static_cast<int>(count) : failure();
  };
  for (int pass = 1;; ++pass) {
    const ssize_t count = readFully(use.descriptor(), buffer, static_cast<std::size_t>(length), offset);
    if (count < 0) return AVERROR(errno);
    // A writer's write or cut sets the times before it touches a byte, so a read whose file still
    // shows the accepted size and time afterwards read only bytes of that state.
    const std::optional<Stamp> after = stampOf(use.descriptor());
    if (!after) return AVERROR(errno);
    if (*after == accepted()) {
      if (restless_.load(std::memory_order_relaxed)) restless_.store(false, std::memory_order_relaxed);
      return taken(count);
    }
    {
      std::lock_guard lock(mutex_);
      if (!settle(use.descriptor())) return failure();
    }
    // Settled: the read is made again, so that its bytes are all of the file as it is now.
    if (pass == kReadPasses) return taken(count);
  }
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

HeldFile::Change HeldFile::change() const noexcept {
  if (const int change = change_.load(); change != static_cast<int>(Change::none)) return static_cast<Change>(change);
  const HeldDescriptor::Use use = descriptor_.use();
  if (!use) {
    if (descriptor_.lost()) fail(Change::lost);
  } else {
    const std::optional<Stamp> now = stampOf(use.descriptor());
    if (now && !(*now == accepted())) {
      std::lock_guard lock(mutex_);
      settle(use.descriptor());
    }
  }
  return static_cast<Change>(change_.load());
}

std::optional<std::uint64_t> HeldFile::currentSize() const noexcept {
  const HeldDescriptor::Use use = descriptor_.use();
  if (!use) return std::nullopt;
  const std::optional<Stamp> now = stampOf(use.descriptor());
  if (!now) return std::nullopt;
  return now->size;
}

bool HeldFile::namesAnotherFile(const std::string& utf8Path) const noexcept {
  struct stat status {};
  try {
    paths::validatePath(utf8Path);
  } catch (...) {
    return true;
  }
  // No file there at all (a save that removes the old file before it writes the new one) leaves
  // the held file as it is.
  if (::stat(utf8Path.c_str(), &status) != 0) return false;
  if (!descriptor_.isFile(status.st_dev, status.st_ino)) return true;
  if (change_.load() != static_cast<int>(Change::none)) return true;
  // Its bytes are looked at only when its size or time moved: a descriptor closed for the budget is
  // not opened again for a file that did not change.
  const Stamp now{static_cast<std::uint64_t>(status.st_size), nanoseconds(status.st_mtim)};
  return !(now == accepted()) && changed();
}

}  // namespace tessaro::media
