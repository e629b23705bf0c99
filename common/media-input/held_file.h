#pragma once
// One file opened once and read by every input of a source for as long as the source lives. A tag
// editor that renames a new file into place gives the name to another file; the holders keep
// reading the one they opened.
//
// The held file itself may change while it is read: a tag written in place, a cut, a rewrite. Its
// readers name the bytes they depend on (relyOn: the layout of a PCM file, a sample of the audio
// packets), and a change of its size, its modification time or its status time is looked at once it
// shows (a rewrite that puts the modification time back still moves the status time): while those
// bytes are as they were, the change is taken as the file's new state and reading goes on (a tag
// edit leaves the audio alone); otherwise every read fails from then on with kFileChanged, so that
// no reader mixes audio from before and after the change. A reader may also name the audio itself
// (fingerprintReadsOf: the data of a PCM file, the packets of a compressed one): each block of it is
// fingerprinted from the bytes the reads took, and a change to audio already read fails the reads
// while one to audio not read yet is read as the file now is. A look at a change checks the audio
// read since the state it was last checked in, as far as a budget of half the bytes read lets it,
// at most 16 MiB at once and the blocks being read first; the reads that follow check the rest as
// they earn it, and a block read again is checked before its bytes are handed out. So a file
// changed again and again costs a bounded share of its reads, whatever its length. What is still
// owed a check when its reader is done is checked then, whatever the budget (checkOwed):
// one more read of what was read, at most. A change before its readers first named those bytes is
// one they may have read across: it is taken only while every read they made so far holds the
// bytes it got (a file that grows past them, a touch), and fails the reads otherwise. A change of
// its status alone (its mode, its attributes, its names) changes none of its bytes, and is taken.
//
// The descriptor may be closed while no read uses it, when the process holds too many open
// (DescriptorBudget); the next read opens the path again, onto the same file only, or finds the file
// in the path's folder when it was renamed there.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "common/file-replacement/interrupted_rewrite.h"
#include "common/file-replacement/rewrite_record.h"
#include "common/media-input/file_locator.h"
#include "common/media-input/held_descriptor.h"

namespace tessaro::media {

// FFmpeg-style error codes (FFERRTAG 'C','H','N','G' and 'L','O','S','T') of a read from a held
// file whose readers' bytes a change altered, and from one that was lost (HeldFile::Change).
inline constexpr int kFileChanged = -static_cast<int>(0x474E4843u);
inline constexpr int kFileLost = -static_cast<int>(0x54534F4Cu);

class HeldFile {
 public:
  struct Range {
    std::int64_t offset = 0;
    std::int64_t length = 0;
  };

  enum class Change : int {
    none = 0,
    // Bytes that its readers depend on differ from what they held (a cut, a rewrite of the audio).
    altered = 1,
    // Its descriptor was closed and neither its path nor its folder leads to it any more (moved to
    // another folder, removed or replaced).
    lost = 2,
  };

  // Opens the regular file at a UTF-8 path (common/long-paths/local_file.h), once a rewrite in place
  // by another is done (finishInterruptedRewrite, which waits for it while it shows progress). Null,
  // with errno set, when it cannot be opened (ECANCELED where `cancelled` ended that wait); throws
  // std::system_error for a malformed path, and files::StalledRewrite (one too), naming the path,
  // where another's rewrite in place of it shows no progress. `cancelled` is the holder's, whose
  // readers are all the file has: it ends, too, a read's wait for another's saves (readAt), and is
  // called for as long as the file is read, never under a lock of the file's.
  static std::shared_ptr<const HeldFile> open(const std::string& utf8Path, const files::CancelTest& cancelled = {});
  // Opens the file that `identity` names: at the path, or, when the path leads elsewhere or nowhere,
  // under the name it has now in the path's folder. Null, with errno ESTALE, when it is in neither
  // place (moved to another folder, removed or replaced); the held file keeps the given path as its
  // name. Waits and throws as open.
  static std::shared_ptr<const HeldFile> openSame(const std::string& utf8Path, const FileLocator& identity,
                                                  const files::CancelTest& cancelled = {});

  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  const std::string& path() const noexcept { return path_; }
  // Size, modification and status times (nanoseconds since 1970) when the file was opened.
  std::uint64_t size() const noexcept { return opened_.size; }
  std::int64_t modifiedNanoseconds() const noexcept { return opened_.modified; }
  std::int64_t statusChangedNanoseconds() const noexcept { return opened_.statusChanged; }

  // Records what the ranges hold now (a range past the end holds what the file has of it), so that
  // a later change is taken only while they hold the same. A change seen before is looked at first.
  void relyOn(const std::vector<Range>& ranges) const noexcept;
  // Names the file's audio: each block of the range is fingerprinted from the bytes that reads took
  // of it (from its start, as far as they reached), and relied on from then on. Only the first range
  // named counts; never a tag or header's bytes.
  void fingerprintReadsOf(Range audio) const noexcept;
  // Whether this file holds at each of the ranges, moved by `shift`, what `earlier` held there when
  // its readers relied on them: audio that a rewrite moved within the file whole. False for a range
  // that `earlier` did not rely on, and where this file cannot be read.
  bool holdsMoved(const HeldFile& earlier, const std::vector<Range>& ranges, std::int64_t shift) const noexcept;
  // Whether both are one file (device and inode).
  bool isSameFile(const HeldFile& other) const noexcept { return descriptor_.isSameFile(other.descriptor_); }
  // Bytes read again so far to look at changes (blocks of audio checked, a block's start that a read
  // skipped, and the ranges relied on); the reads' own bytes are not counted.
  std::uint64_t bytesLookedAt() const noexcept { return lookedAt_.load(std::memory_order_relaxed); }

  // Checks now, whatever the budget, all the audio read that is owed a check since the last change
  // taken, after looking at a change that shows now; every block at most once. False (the file
  // marked altered) when some no longer holds what its reads took, and once it changed or was lost.
  // For the owner of a file its readers are done with (an export's sources once the render used
  // them), so that what they used is known to hold before it reports on it.
  bool checkOwed() const noexcept;

  // Reads up to length bytes at offset: the count, 0 at the end, kFileChanged once a change
  // altered bytes its readers depend on (no byte of such a read comes from after the change) or
  // where the file changed across every try of the read (a read tries again while a writer's saves
  // go on, and gives up once the file stands still in a state no look takes, or once the writer
  // shows no end), AVERROR(ECANCELED) once the cancel given to open ended those tries, kFileLost
  // once the file was lost, or another negative AVERROR code.
  int readAt(std::int64_t offset, std::uint8_t* buffer, int length) const noexcept;
  // Reads up to length bytes at offset; fewer at the end of the file, after a read error or once
  // the file has changed as readAt says.
  std::size_t readUpTo(std::int64_t offset, std::uint8_t* buffer, std::size_t length) const noexcept;
  // The change that ended its reading, looked for now; Change::none while it reads on.
  Change change() const noexcept;
  bool changed() const noexcept { return change() != Change::none; }
  // Whether it changed at all since it was opened: a change taken as its new state as well as one
  // that ended its reading, and one that shows now but that no look could take yet (a writer still
  // at work). A read that failed meanwhile may have read across the change.
  bool changedSinceOpened() const noexcept;
  // Its size now; none when it cannot be examined (the file was lost).
  std::optional<std::uint64_t> currentSize() const noexcept;
  // The SHA-256 of its stamp now (size, modification and status times) and of its first 8 MiB and
  // last 1 MiB, where an opening reads (headers, the format probe, trailing tags and indexes): a
  // bounded read, whatever its size. None when it cannot be read (the file was lost, it shortened
  // while it was read). Two that are equal show that it held the same bytes there at both times,
  // where its times may not: writes within one tick of the clock or through a mapping move neither.
  std::optional<files::Sha256> sampleHash() const noexcept;
  // True when the path leads to another file (another device or inode) than this one, or this one
  // has changed; false when it leads to this file unchanged, or to no file at all.
  bool namesAnotherFile(const std::string& utf8Path) const noexcept;

 private:
  struct Stamp {
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t statusChanged = 0;
    bool operator==(const Stamp&) const = default;
  };
  struct Fingerprint {
    Range range;
    std::int64_t length = 0;  // of the range's bytes the file had
    std::uint32_t checksum = 0;
  };

  // The audio's blocks that reads took. Each block's fingerprint grows with the reads, from its
  // start: the length of its start that they took, and the checksum of those bytes.
  struct ReadBlocks {
    static constexpr std::int64_t kBytes = 65536;
    explicit ReadBlocks(Range audio);
    Range block(std::size_t index) const noexcept;
    Range audio;
    std::size_t count;
    // The length taken in bits 32 and up, the checksum below.
    std::unique_ptr<std::atomic<std::uint64_t>[]> taken;
    // The number of the look whose state the block's bytes are known to be of: the state a read
    // took its first bytes in, or a later one in which it was checked.
    std::unique_ptr<std::atomic<std::uint64_t>[]> checkedIn;
  };
  enum class Check { holds, differs, stopped };

  HeldFile(int descriptor, std::string path, std::string openedAs, const struct stat& status, FileLocator identity,
           files::CancelTest cancelled);
  static std::shared_ptr<const HeldFile> held(int descriptor, const std::string& path, const std::string& openedAs,
                                              const files::CancelTest& cancelled);
  // Whether the cancel given to open says that its holder's reads are to end.
  bool holderCancelled() const noexcept;
  static std::optional<Stamp> stampOf(int descriptor) noexcept;
  Stamp accepted() const noexcept;
  // The fingerprint of the range as the file holds it now; none when it cannot be read.
  std::optional<Fingerprint> fingerprintOf(int descriptor, Range range) const noexcept;
  // Takes the bytes a read got (in the state of look number `look`) into the fingerprints of the
  // audio's blocks they lie in; a block's start that the read skipped is read from the file. A
  // block taken in an earlier state and not checked since must hold what was taken of it, where the
  // read got its bytes as where it did not, and the bytes it adds to a block that a newer look
  // checked meanwhile must be what the file holds now: false (the file marked altered) otherwise.
  bool takeRead(int descriptor, Range got, const std::uint8_t* bytes, std::uint64_t look) const noexcept;
  // Whether what was taken of the block (`word`) is what the file holds, with the read's bytes
  // where it overlaps them.
  bool blockHolds(int descriptor, std::size_t index, std::uint64_t word, Range got,
                  const std::uint8_t* bytes) const noexcept;
  // Whether the file holds the bytes at [from, to) now.
  bool holdsNow(int descriptor, std::int64_t from, std::int64_t to, const std::uint8_t* bytes) const noexcept;
  // Whether the block holds what its reads took, with what reads take of it meanwhile. Under mutex_.
  Check checkBlock(int descriptor, std::size_t index, std::uint64_t look) const noexcept;
  // Checks the audio read in states before look number `look` against the file as it is (`size`
  // bytes long): blocks partly taken first, then the others from where the last check stopped,
  // while the budget lasts (when `budgeted`) and fewer than `most` bytes were read (at least one
  // block). differs when a block no longer holds what its reads took or the file lost audio that
  // was read; stopped when the budget ran out first. Under mutex_.
  Check checkReadAudio(int descriptor, std::uint64_t look, std::uint64_t size, std::int64_t most,
                       bool budgeted = true) const noexcept;
  bool checkOwed(int descriptor) const noexcept;
  // After a read: checks audio still owed a check since the last change, when the budget allows;
  // false (the file marked altered) when some no longer holds what its reads took.
  bool checkOwedAudio(int descriptor) const noexcept;
  // Before its readers named what they rely on, records a read's bytes, got in the state of look
  // number `look`; false, recording nothing, when a change was taken since (the read is made
  // again). Takes mutex_.
  bool keepOpeningRead(Range got, const std::uint8_t* bytes, std::uint64_t look) const noexcept;
  // Whether every read recorded by keepOpeningRead holds what it got; false once one went
  // unrecorded. Under mutex_.
  bool openingReadsHold(int descriptor) const noexcept;
  // The stamp once the file has rested a while (a writer's many writes finished; `rested` then),
  // or after the longest wait; under mutex_.
  std::optional<Stamp> quietStamp(int descriptor, bool& rested) const noexcept;
  // Takes a change of the stamp when every byte relied on holds what it held once the file rests;
  // otherwise marks the file altered. Takes none when the file changed again during each of up to
  // `passes` looks. False when it is (or was) altered. Under mutex_.
  bool settle(int descriptor, int passes) const noexcept;
  // Records the change unless one was recorded before; the error code of the change recorded.
  int fail(Change change) const noexcept;
  int failure() const noexcept;

  const std::string path_;
  const files::CancelTest cancelled_;
  const Stamp opened_;
  HeldDescriptor descriptor_;
  // The stamp of the file as its readers take it: the opening's, or that of the last change that
  // left the bytes relied on alone, and the number of the look that took it (0: the opening's). A
  // read sees the stamp torn only as another stamp, which sends it to settle.
  mutable std::atomic<std::uint64_t> acceptedSize_;
  mutable std::atomic<std::int64_t> acceptedModified_;
  mutable std::atomic<std::int64_t> acceptedStatusChanged_;
  mutable std::atomic<std::uint64_t> acceptedLook_{0};
  mutable std::atomic<int> change_{0};
  // It changed on without rest for the longest wait: changes are looked at without waiting until
  // it has rested for a while (steady-clock nanoseconds).
  mutable std::atomic<std::int64_t> restlessUntil_{0};
  mutable std::mutex mutex_;
  mutable std::vector<Fingerprint> relied_;  // under mutex_
  // Set once, under mutex_, and read without it.
  mutable std::unique_ptr<const ReadBlocks> readBlocksOwner_;
  mutable std::atomic<const ReadBlocks*> readBlocks_{nullptr};
  // Looks made (under mutex_), and the last one whose state every block read was checked in.
  mutable std::uint64_t looks_ = 0;
  mutable std::atomic<std::uint64_t> allCheckedIn_{0};
  // Where the last check of blocks stopped (under mutex_).
  mutable std::size_t nextToCheck_ = 0;
  // Looks that began once the file had rested and saw it change while they looked: a writer's saves
  // that reads waited out (under mutex_).
  mutable std::uint64_t savesSeen_ = 0;
  // Bytes of audio that looks may read again: half of what reads took, and a start of its own. A
  // look spends it and may take it below zero by one block.
  mutable std::atomic<std::int64_t> lookBudget_;
  mutable std::atomic<std::uint64_t> lookedAt_{0};
  // Its readers named the bytes they rely on (relyOn was called); set under mutex_.
  mutable std::atomic<bool> told_{false};
  // Until then, the reads handed out (their range, length got and checksum) and their bytes, under
  // mutex_: a change is taken only while each holds what it got. Reads past kOpeningReadBytes go
  // unrecorded, and a change then fails the reads.
  mutable std::vector<Fingerprint> openingReads_;
  mutable std::int64_t openingBytes_ = 0;
  mutable bool openingUnrecorded_ = false;
};

}  // namespace tessaro::media
