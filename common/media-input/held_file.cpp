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
#include <limits>
#include <span>
#include <thread>
#include <utility>

#include "common/file-replacement/content_hash.h"
#include "common/file-replacement/file_bytes.h"
#include "common/file-replacement/interrupted_rewrite.h"
#include "common/file-replacement/unmended_rewrite.h"
#include "common/long-paths/local_file.h"
#include "common/media-input/descriptor_budget.h"

namespace tessaro::media {
namespace {

std::int64_t nanoseconds(const timespec& time) noexcept {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

std::int64_t steadyNanoseconds() noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

ssize_t readFully(int descriptor, std::uint8_t* buffer, std::size_t length, std::int64_t offset) noexcept {
  ssize_t count;
  do {
    count = ::pread(descriptor, buffer, length, static_cast<off_t>(offset));
  } while (count < 0 && errno == EINTR);
  return count;
}

// Checksums of the file's bytes: a CRC-32, continued piece by piece from kChecksumStart.
constexpr std::uint32_t kChecksumStart = 0xFFFFFFFFu;

std::uint32_t checksumOn(std::uint32_t checksum, const std::uint8_t* bytes, std::size_t length) noexcept {
  return av_crc(av_crc_get_table(AV_CRC_32_IEEE), checksum, bytes, length);
}

// Continues the checksum over the file's bytes [offset, offset + length); the count it read (fewer
// at the file's end), -1 when they cannot be read.
std::int64_t checksumOfFile(int descriptor, std::int64_t offset, std::int64_t length,
                            std::uint32_t& checksum) noexcept {
  std::array<std::uint8_t, 16384> piece;
  std::int64_t done = 0;
  while (done < length) {
    const auto wanted =
        static_cast<std::size_t>(std::min<std::int64_t>(length - done, static_cast<std::int64_t>(piece.size())));
    const ssize_t count = readFully(descriptor, piece.data(), wanted, offset + done);
    if (count < 0) return -1;
    if (count == 0) break;
    checksum = checksumOn(checksum, piece.data(), static_cast<std::size_t>(count));
    done += count;
  }
  return done;
}

// A block's taken bytes as one word: their length above bit 32, their checksum below.
constexpr std::uint64_t takenWord(std::int64_t length, std::uint32_t checksum) noexcept {
  return (static_cast<std::uint64_t>(length) << 32) | checksum;
}
constexpr std::int64_t takenLength(std::uint64_t word) noexcept { return static_cast<std::int64_t>(word >> 32); }
constexpr std::uint32_t takenChecksum(std::uint64_t word) noexcept {
  return takenLength(word) == 0 ? kChecksumStart : static_cast<std::uint32_t>(word);
}

// Settling passes: looks at a file that a writer keeps changing, each taken only where no change
// came while it looked; after a change during every one, none is taken and the reads try again.
constexpr int kSettlePasses = 8;
// Reads again of one read whose file changed meanwhile: each try whose file changed again before it
// ended is made again while the file shows a writer at work, each try finding it changed since the
// one before (a tag editor's saves outlast many looks on a busy machine). One that never once read a
// state taken fails: after this many tries in a row that found the file as the one before (it stands
// still in a state no look takes); once the read waited out this many saves (a look that began once
// the file rested saw it change again: a tag editor saves a few dozen times at most while a track
// plays); or once a writer kept it changing without rest for the longest change (a recording into
// the file, a copy onto it). Tries past the first few pause for a moment, so that a reader does not
// spin beside the writer.
constexpr int kReadPasses = 32;
constexpr std::uint64_t kSavesWaitedOut = 64;
constexpr std::chrono::seconds kLongestChange{30};
// A change is looked at once the file has rested this long, or after the longest wait; a file that
// did not rest so long is looked at without waiting until it has gone without a look for a while.
constexpr std::chrono::milliseconds kQuiet{20};
constexpr std::chrono::milliseconds kQuietLook{4};
constexpr std::chrono::milliseconds kLongestWait{250};
constexpr std::int64_t kRestlessNanoseconds = 2000000000;
// What looks may read again of the audio: this much from the start, and half of every read's bytes.
constexpr std::int64_t kLookStart = std::int64_t{8} << 20;
// The most that one look, and one read after it, checks of the audio owed a check, so that no
// reader waits long.
constexpr std::int64_t kOwedPerLook = std::int64_t{16} << 20;
constexpr std::int64_t kOwedPerRead = std::int64_t{1} << 20;
// The most that the reads before the readers named what they rely on may take and have looked at
// again at a change (the headers and format probe of an opening, a sample of its audio packets).
constexpr std::int64_t kOpeningReadBytes = std::int64_t{4} << 20;
// What sampleHash reads: where an opening reads (headers, the format probe; trailing tags, indexes).
constexpr std::uint64_t kSampledHead = std::uint64_t{8} << 20;
constexpr std::uint64_t kSampledTail = std::uint64_t{1} << 20;

// Finishes a rewrite that a kill stopped, and waits for one in place under way while it shows progress,
// since the reads take no lock; false, with errno set, for a file it tore that cannot be mended now,
// and where `cancelled` ended the wait (ECANCELED).
bool finishedRewrite(const std::string& utf8Path, const files::CancelTest& cancelled) {
  try {
    if (files::finishInterruptedRewrite(utf8Path, files::LockWait::throughRewriteInPlace, cancelled) != files::Finish::cancelled) {
      return true;
    }
    errno = ECANCELED;
    return false;
  } catch (const files::UnmendedRewrite& unmended) {
    errno = unmended.code().value();
    return false;
  }
}

}  // namespace

static_assert(kFileChanged == FFERRTAG('C', 'H', 'N', 'G'));
static_assert(kFileLost == FFERRTAG('L', 'O', 'S', 'T'));

std::shared_ptr<const HeldFile> HeldFile::open(const std::string& utf8Path, const files::CancelTest& cancelled) {
  // A rewrite in place that a kill stopped is finished before the file is read; a file it tore that
  // cannot be mended now is not opened.
  if (!finishedRewrite(utf8Path, cancelled)) return nullptr;
  const int descriptor = paths::openDescriptor(utf8Path, paths::FileAccess::ReadOnly);
  if (descriptor < 0) return nullptr;
  return held(descriptor, utf8Path, utf8Path, cancelled);
}

std::shared_ptr<const HeldFile> HeldFile::openSame(const std::string& utf8Path, const FileLocator& identity,
                                                   const files::CancelTest& cancelled) {
  paths::validatePath(utf8Path);
  if (!finishedRewrite(utf8Path, cancelled)) return nullptr;
  std::string found = utf8Path;
  const int descriptor = identity.open(found);
  if (descriptor < 0) return nullptr;
  return held(descriptor, utf8Path, found, cancelled);
}

std::shared_ptr<const HeldFile> HeldFile::held(int descriptor, const std::string& path, const std::string& openedAs,
                                               const files::CancelTest& cancelled) {
  struct stat status {};
  const std::optional<FileLocator> identity = FileLocator::of(descriptor);
  if (!identity || ::fstat(descriptor, &status) != 0) {
    const int error = errno;
    paths::closeDescriptor(descriptor);
    errno = error;
    return nullptr;
  }
  return std::shared_ptr<const HeldFile>(new HeldFile(descriptor, path, openedAs, status, *identity, cancelled));
}

HeldFile::HeldFile(int descriptor, std::string path, std::string openedAs, const struct stat& status,
                   FileLocator identity, files::CancelTest cancelled)
    : path_(std::move(path)),
      cancelled_(std::move(cancelled)),
      opened_{static_cast<std::uint64_t>(status.st_size), nanoseconds(status.st_mtim), nanoseconds(status.st_ctim)},
      descriptor_(descriptor, std::move(openedAs), identity, DescriptorBudget::process()),
      acceptedSize_(opened_.size),
      acceptedModified_(opened_.modified),
      acceptedStatusChanged_(opened_.statusChanged),
      lookBudget_(kLookStart) {}

HeldFile::~HeldFile() = default;

std::optional<HeldFile::Stamp> HeldFile::stampOf(int descriptor) noexcept {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) return std::nullopt;
  return Stamp{static_cast<std::uint64_t>(status.st_size), nanoseconds(status.st_mtim), nanoseconds(status.st_ctim)};
}

HeldFile::Stamp HeldFile::accepted() const noexcept {
  return {acceptedSize_.load(std::memory_order_acquire), acceptedModified_.load(std::memory_order_acquire),
          acceptedStatusChanged_.load(std::memory_order_acquire)};
}

std::optional<HeldFile::Fingerprint> HeldFile::fingerprintOf(int descriptor, Range range) const noexcept {
  Fingerprint fingerprint{range, 0, kChecksumStart};
  fingerprint.length = checksumOfFile(descriptor, range.offset, range.length, fingerprint.checksum);
  if (fingerprint.length < 0) return std::nullopt;
  lookedAt_.fetch_add(static_cast<std::uint64_t>(fingerprint.length), std::memory_order_relaxed);
  return fingerprint;
}

HeldFile::ReadBlocks::ReadBlocks(Range range)
    : audio(range),
      count(static_cast<std::size_t>((range.length + kBytes - 1) / kBytes)),
      taken(new std::atomic<std::uint64_t>[count]()),
      checkedIn(new std::atomic<std::uint64_t>[count]()) {}

HeldFile::Range HeldFile::ReadBlocks::block(std::size_t index) const noexcept {
  const std::int64_t start = static_cast<std::int64_t>(index) * kBytes;
  return {audio.offset + start, std::min(kBytes, audio.length - start)};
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

bool HeldFile::blockHolds(int descriptor, std::size_t index, std::uint64_t word, Range got,
                          const std::uint8_t* bytes) const noexcept {
  const ReadBlocks& blocks = *readBlocks_.load(std::memory_order_acquire);
  const std::int64_t start = blocks.block(index).offset;
  const std::int64_t end = start + takenLength(word);
  // What the read got where it overlaps what was taken, the file's bytes around it.
  const std::int64_t from = std::clamp(got.offset, start, end);
  const std::int64_t to = std::clamp(got.offset + got.length, from, end);
  std::uint32_t checksum = kChecksumStart;
  std::int64_t fromFile = 0;
  bool whole = true;
  if (from > start) {
    const std::int64_t count = checksumOfFile(descriptor, start, from - start, checksum);
    whole = count == from - start;
    fromFile += std::max<std::int64_t>(count, 0);
  }
  if (whole && to > from) {
    checksum = checksumOn(checksum, bytes + (from - got.offset), static_cast<std::size_t>(to - from));
  }
  if (whole && end > to) {
    const std::int64_t count = checksumOfFile(descriptor, to, end - to, checksum);
    whole = count == end - to;
    fromFile += std::max<std::int64_t>(count, 0);
  }
  lookedAt_.fetch_add(static_cast<std::uint64_t>(fromFile), std::memory_order_relaxed);
  lookBudget_.fetch_sub(fromFile, std::memory_order_relaxed);
  return whole && checksum == takenChecksum(word);
}

bool HeldFile::takeRead(int descriptor, Range got, const std::uint8_t* bytes, std::uint64_t look) const noexcept {
  const ReadBlocks* blocks = readBlocks_.load(std::memory_order_acquire);
  if (blocks == nullptr) return true;
  const std::int64_t from = std::max(got.offset, blocks->audio.offset);
  const std::int64_t to = std::min(got.offset + got.length, blocks->audio.offset + blocks->audio.length);
  if (from >= to) return true;
  const auto last = static_cast<std::size_t>((to - 1 - blocks->audio.offset) / ReadBlocks::kBytes);
  for (auto index = static_cast<std::size_t>((from - blocks->audio.offset) / ReadBlocks::kBytes); index <= last;
       ++index) {
    const Range block = blocks->block(index);
    const std::int64_t readFrom = std::max(from, block.offset);
    const std::int64_t readTo = std::min(to, block.offset + block.length);
    std::uint64_t word = blocks->taken[index].load(std::memory_order_acquire);
    // A block taken in an earlier state than this read's, and not checked since: its bytes are
    // handed out again only while it holds what was taken of it.
    if (takenLength(word) > 0 && blocks->checkedIn[index].load(std::memory_order_acquire) < look) {
      if (!blockHolds(descriptor, index, word, got, bytes)) {
        fail(Change::altered);
        return false;
      }
      blocks->checkedIn[index].store(look, std::memory_order_release);
    }
    for (;;) {
      const std::int64_t length = takenLength(word);
      std::int64_t reach = block.offset + length;
      // Taken whole already, or this read adds nothing after what was taken.
      if (length >= block.length || readTo <= reach) break;
      std::uint32_t checksum = takenChecksum(word);
      if (readFrom > reach) {
        // The read began past what was taken of the block (a seek): the start it skipped is read
        // from the file, so that the block's fingerprint covers it from its start.
        const std::int64_t skipped = checksumOfFile(descriptor, reach, readFrom - reach, checksum);
        if (skipped > 0) lookedAt_.fetch_add(static_cast<std::uint64_t>(skipped), std::memory_order_relaxed);
        // Cut short or unreadable now: a later read takes it, or a change is seen first.
        if (skipped != readFrom - reach) break;
        reach = readFrom;
      }
      checksum = checksumOn(checksum, bytes + (reach - got.offset), static_cast<std::size_t>(readTo - reach));
      if (blocks->taken[index].compare_exchange_weak(word, takenWord(readTo - block.offset, checksum),
                                                     std::memory_order_seq_cst, std::memory_order_acquire)) {
        // Its first bytes are of the state the read was made in. A newer state taken meanwhile (a
        // look that could not see them yet), or a newer look that checked the block meanwhile:
        // they count as that state's only where the file still holds them.
        if (length == 0) blocks->checkedIn[index].store(look, std::memory_order_seq_cst);
        const std::uint64_t newer = length == 0 ? acceptedLook_.load(std::memory_order_seq_cst)
                                                : blocks->checkedIn[index].load(std::memory_order_seq_cst);
        if (newer > look && !holdsNow(descriptor, reach, readTo, bytes + (reach - got.offset))) {
          // A newer look checked the block while this read's bytes, of an older state, were taken
          // into it: they count as that state's only where the file still holds them.
          fail(Change::altered);
          return false;
        }
        break;
      }
    }
  }
  return true;
}

HeldFile::Check HeldFile::checkBlock(int descriptor, std::size_t index, std::uint64_t look) const noexcept {
  const ReadBlocks& blocks = *readBlocks_.load(std::memory_order_acquire);
  for (;;) {
    const std::uint64_t word = blocks.taken[index].load(std::memory_order_seq_cst);
    const std::int64_t length = takenLength(word);
    std::uint32_t checksum = kChecksumStart;
    const std::int64_t got = checksumOfFile(descriptor, blocks.block(index).offset, length, checksum);
    if (got > 0) lookedAt_.fetch_add(static_cast<std::uint64_t>(got), std::memory_order_relaxed);
    lookBudget_.fetch_sub(length, std::memory_order_relaxed);
    if (got != length || checksum != takenChecksum(word)) return Check::differs;
    blocks.checkedIn[index].store(look, std::memory_order_seq_cst);
    // A read made before this look that took more of the block meanwhile: that is checked too.
    if (blocks.taken[index].load(std::memory_order_seq_cst) == word) return Check::holds;
  }
}

bool HeldFile::holdsNow(int descriptor, std::int64_t from, std::int64_t to, const std::uint8_t* bytes) const noexcept {
  std::uint32_t checksum = kChecksumStart;
  const std::int64_t got = checksumOfFile(descriptor, from, to - from, checksum);
  if (got > 0) {
    lookedAt_.fetch_add(static_cast<std::uint64_t>(got), std::memory_order_relaxed);
    lookBudget_.fetch_sub(got, std::memory_order_relaxed);
  }
  return got == to - from && checksum == checksumOn(kChecksumStart, bytes, static_cast<std::size_t>(to - from));
}

HeldFile::Check HeldFile::checkReadAudio(int descriptor, std::uint64_t look, std::uint64_t size, std::int64_t most,
                                         bool budgeted) const noexcept {
  const ReadBlocks* blocks = readBlocks_.load(std::memory_order_acquire);
  if (blocks == nullptr) return Check::holds;
  const auto owed = [&](std::size_t index) {
    return takenLength(blocks->taken[index].load(std::memory_order_acquire)) > 0 &&
           blocks->checkedIn[index].load(std::memory_order_acquire) < look;
  };
  // The file no longer has all its audio (a cut into it): what was read of it, and what is still to
  // be read, which a reader would take for the audio's end.
  if (blocks->audio.offset + blocks->audio.length > static_cast<std::int64_t>(size)) return Check::differs;
  for (std::size_t index = 0; index < blocks->count; ++index) {
    const std::int64_t length = takenLength(blocks->taken[index].load(std::memory_order_acquire));
    if (length > 0 && blocks->block(index).offset + length > static_cast<std::int64_t>(size)) return Check::differs;
  }
  std::int64_t spent = 0;
  bool checkedOne = false;
  const auto mayGoOn = [&] {
    return !checkedOne || ((!budgeted || lookBudget_.load(std::memory_order_relaxed) > 0) && spent < most);
  };
  const auto check = [&](std::size_t index) {
    spent += takenLength(blocks->taken[index].load(std::memory_order_acquire));
    checkedOne = true;
    return checkBlock(descriptor, index, look);
  };
  // Blocks partly taken first: reading goes on from them.
  for (std::size_t index = 0; index < blocks->count; ++index) {
    if (!owed(index) || takenLength(blocks->taken[index].load()) >= blocks->block(index).length) continue;
    if (!mayGoOn()) return Check::stopped;
    if (check(index) == Check::differs) return Check::differs;
  }
  for (std::size_t step = 0; step < blocks->count; ++step) {
    const std::size_t index = (nextToCheck_ + step) % blocks->count;
    if (!owed(index)) continue;
    if (!mayGoOn()) {
      nextToCheck_ = index;
      return Check::stopped;
    }
    if (check(index) == Check::differs) return Check::differs;
  }
  return Check::holds;
}

bool HeldFile::checkOwedAudio(int descriptor) const noexcept {
  const std::uint64_t look = acceptedLook_.load(std::memory_order_acquire);
  if (allCheckedIn_.load(std::memory_order_acquire) >= look || lookBudget_.load(std::memory_order_relaxed) <= 0) {
    return true;
  }
  const std::unique_lock lock(mutex_, std::try_to_lock);
  // Another reader checks, or a change is looked at.
  if (!lock.owns_lock()) return true;
  if (change_.load() != static_cast<int>(Change::none)) return false;
  // Checked only in the state taken last: a change since is looked at first.
  const std::optional<Stamp> now = stampOf(descriptor);
  if (!now || !(*now == accepted()) || acceptedLook_.load(std::memory_order_acquire) != look) return true;
  switch (checkReadAudio(descriptor, look, now->size, kOwedPerRead)) {
    case Check::differs: fail(Change::altered); return false;
    case Check::holds: allCheckedIn_.store(look, std::memory_order_release); return true;
    case Check::stopped: return true;
  }
  return true;
}

bool HeldFile::checkOwed() const noexcept {
  const HeldDescriptor::Use use = descriptor_.use();
  if (!use) {
    if (descriptor_.lost()) fail(Change::lost);
    return change_.load() == static_cast<int>(Change::none);
  }
  return checkOwed(use.descriptor());
}

bool HeldFile::checkOwed(int descriptor) const noexcept {
  std::lock_guard lock(mutex_);
  // A change that shows now is looked at first: what it leaves owed is checked below.
  if (!settle(descriptor, kSettlePasses)) return false;
  const std::uint64_t look = acceptedLook_.load(std::memory_order_acquire);
  // Every block is looked at, not only those since the last look that checked all: a read's first
  // bytes of a block may have been taken just after such a look, in the state before it.
  const std::optional<Stamp> now = stampOf(descriptor);
  if (!now) return false;
  // One pass over what is owed: a change while it runs is one after the reader's last read.
  if (checkReadAudio(descriptor, look, now->size, std::numeric_limits<std::int64_t>::max(), false) ==
      Check::differs) {
    fail(Change::altered);
    return false;
  }
  allCheckedIn_.store(look, std::memory_order_release);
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

std::optional<HeldFile::Stamp> HeldFile::quietStamp(int descriptor, bool& rested) const noexcept {
  rested = false;
  std::optional<Stamp> last = stampOf(descriptor);
  if (!last) return last;
  if (steadyNanoseconds() < restlessUntil_.load()) {
    restlessUntil_.store(steadyNanoseconds() + kRestlessNanoseconds);
    return last;
  }
  const auto started = std::chrono::steady_clock::now();
  auto changed = started;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now - changed >= kQuiet) {
      rested = true;
      return last;
    }
    if (now - started >= kLongestWait) {
      // A file that never rests is looked at as it is, from now on until it rests.
      restlessUntil_.store(steadyNanoseconds() + kRestlessNanoseconds);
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

bool HeldFile::settle(int descriptor, int passes) const noexcept {
  for (int pass = 0; pass < passes; ++pass) {
    if (change_.load() != static_cast<int>(Change::none)) return false;
    if (const std::optional<Stamp> now = stampOf(descriptor); !now || *now == accepted()) return now.has_value();
    // A writer that moves the audio within the file writes on for a while: what its bytes are is
    // looked at once it has finished, when a move shows at the bytes relied on.
    bool rested = false;
    const std::optional<Stamp> seen = quietStamp(descriptor, rested);
    if (!seen) return false;
    // Its readers have not said yet what they rely on: what they read so far must hold what it got,
    // else they may have read on both sides of the change.
    if (!told_.load(std::memory_order_relaxed) && !openingReadsHold(descriptor)) {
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
    // Nor may audio already read differ: its readers would go on from it into the new audio. What
    // the budget leaves unchecked is checked by the reads that follow.
    const std::uint64_t look = ++looks_;
    const Check audio = checkReadAudio(descriptor, look, seen->size, kOwedPerLook);
    if (audio == Check::differs) {
      fail(Change::altered);
      return false;
    }
    // Taken only when no further change came while the bytes were looked at: the bytes of a state
    // that came meanwhile were not looked at, and are read again once it is looked at.
    const std::optional<Stamp> after = stampOf(descriptor);
    if (!after) return false;
    if (*after == *seen) {
      acceptedSize_.store(after->size, std::memory_order_release);
      acceptedModified_.store(after->modified, std::memory_order_release);
      acceptedStatusChanged_.store(after->statusChanged, std::memory_order_release);
      acceptedLook_.store(look, std::memory_order_release);
      if (audio == Check::holds) allCheckedIn_.store(look, std::memory_order_release);
      return true;
    }
    if (rested) ++savesSeen_;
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
      if (!settle(use.descriptor(), kSettlePasses)) return;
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
        told_.store(true, std::memory_order_release);
        // From now on a change is looked at where they rely on it, not where they read before.
        std::vector<Fingerprint>().swap(openingReads_);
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
  // What the read got is fingerprinted as the file's bytes in the state it was made in, where it is
  // audio that is relied on, and handed out only where it holds what earlier reads took; its share
  // of the look budget is earned, and audio owed a check since the last change checked as far as
  // that allows.
  const auto took = [&](ssize_t count, std::uint64_t look) {
    if (count <= 0 || readBlocks_.load(std::memory_order_acquire) == nullptr) return static_cast<int>(count);
    lookBudget_.fetch_add(count / 2, std::memory_order_relaxed);
    const bool holds = takeRead(use.descriptor(), {offset, count}, buffer, look) && checkOwedAudio(use.descriptor());
    return holds ? static_cast<int>(count) : failure();
  };
  const auto started = std::chrono::steady_clock::now();
  std::optional<Stamp> lastSeen;
  std::uint64_t lastLook = 0;
  int stillTries = 0;
  std::uint64_t savesWaitedOut = 0;
  for (int pass = 1;; ++pass) {
    const std::uint64_t look = acceptedLook_.load(std::memory_order_acquire);
    const Stamp before = accepted();
    const ssize_t count = readFully(use.descriptor(), buffer, static_cast<std::size_t>(length), offset);
    if (count < 0) return AVERROR(errno);
    // A writer's write or cut sets the times before it touches a byte, so a read whose file still
    // shows the accepted stamp afterwards, taken by the same look, read only bytes of that state.
    const std::optional<Stamp> after = stampOf(use.descriptor());
    if (!after) return AVERROR(errno);
    if (*after == before && acceptedLook_.load(std::memory_order_acquire) == look &&
        keepOpeningRead({offset, count}, buffer, look)) {
      return took(count, look);
    }
    {
      // Past the first tries each looks once, so that the holder's cancel is asked after each look.
      std::lock_guard lock(mutex_);
      const std::uint64_t savesBefore = savesSeen_;
      if (!settle(use.descriptor(), pass < kReadPasses ? kSettlePasses : 1)) return failure();
      savesWaitedOut += savesSeen_ - savesBefore;
    }
    // Asked outside the file's lock, as the holder's test may take locks of its own; a read its
    // holder gave up says nothing of the file.
    if (holderCancelled()) return AVERROR(ECANCELED);
    // Settled: the read is made again, so that its bytes are all of the file as it is now. Bytes
    // that no one state of the file is known to hold are never handed out: a file that changed
    // across every try of the read fails it once it shows no writer at work, or one that does not
    // stop.
    const bool movedOn = !lastSeen || !(*after == *lastSeen) || look != lastLook;
    stillTries = movedOn ? 0 : stillTries + 1;
    if (stillTries == kReadPasses || savesWaitedOut >= kSavesWaitedOut ||
        std::chrono::steady_clock::now() - started >= kLongestChange) {
      return fail(Change::altered);
    }
    lastSeen = after;
    lastLook = look;
    if (pass >= kReadPasses) std::this_thread::sleep_for(kQuietLook);
  }
}

bool HeldFile::holderCancelled() const noexcept { return cancelled_ && cancelled_(); }

bool HeldFile::keepOpeningRead(Range got, const std::uint8_t* bytes, std::uint64_t look) const noexcept {
  if (got.length <= 0 || told_.load(std::memory_order_acquire)) return true;
  std::lock_guard lock(mutex_);
  if (told_.load(std::memory_order_relaxed)) return true;
  // A change taken since the read began: its bytes may be of the state before it.
  if (acceptedLook_.load(std::memory_order_acquire) != look) return false;
  if (openingUnrecorded_ || openingBytes_ + got.length > kOpeningReadBytes) {
    openingUnrecorded_ = true;
    return true;
  }
  try {
    openingReads_.push_back({got, got.length, checksumOn(kChecksumStart, bytes, static_cast<std::size_t>(got.length))});
    openingBytes_ += got.length;
  } catch (...) {
    // Without memory for it, the read goes unrecorded: a change before its readers name what they
    // rely on then fails the reads.
    openingUnrecorded_ = true;
  }
  return true;
}

bool HeldFile::openingReadsHold(int descriptor) const noexcept {
  if (openingUnrecorded_) return false;
  for (const Fingerprint& read : openingReads_) {
    const std::optional<Fingerprint> now = fingerprintOf(descriptor, read.range);
    if (!now || now->length != read.length || now->checksum != read.checksum) return false;
  }
  return true;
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
      settle(use.descriptor(), kSettlePasses);
    }
  }
  return static_cast<Change>(change_.load());
}

bool HeldFile::changedSinceOpened() const noexcept {
  if (changed() || !(accepted() == opened_)) return true;
  const HeldDescriptor::Use use = descriptor_.use();
  if (!use) return false;
  const std::optional<Stamp> now = stampOf(use.descriptor());
  return now && !(*now == opened_);
}

std::optional<std::uint64_t> HeldFile::currentSize() const noexcept {
  const HeldDescriptor::Use use = descriptor_.use();
  if (!use) return std::nullopt;
  const std::optional<Stamp> now = stampOf(use.descriptor());
  if (!now) return std::nullopt;
  return now->size;
}

std::optional<files::Sha256> HeldFile::sampleHash() const noexcept {
  const HeldDescriptor::Use use = descriptor_.use();
  if (!use) return std::nullopt;
  const std::optional<Stamp> now = stampOf(use.descriptor());
  if (!now) return std::nullopt;
  try {
    files::ContentHash hash;
    const std::array<std::int64_t, 3> stamp{static_cast<std::int64_t>(now->size), now->modified, now->statusChanged};
    hash.add(std::as_bytes(std::span(stamp)));
    const auto take = [&](std::uint64_t, std::span<const std::byte> block) { hash.add(block); };
    const std::uint64_t head = std::min<std::uint64_t>(now->size, kSampledHead);
    files::forEachBlock(use.descriptor(), 0, head, 0, take);
    const std::uint64_t tail = std::max(head, now->size - std::min<std::uint64_t>(now->size, kSampledTail));
    files::forEachBlock(use.descriptor(), tail, now->size - tail, tail, take);
    return hash.finish();
  } catch (...) {
    return std::nullopt;
  }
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
  // Its bytes are looked at only when its stamp moved: a descriptor closed for the budget is not
  // opened again for a file that did not change.
  const Stamp now{static_cast<std::uint64_t>(status.st_size), nanoseconds(status.st_mtim), nanoseconds(status.st_ctim)};
  return !(now == accepted()) && changed();
}

}  // namespace tessaro::media
