// A file read under its lock for the whole read: a writer of ours that waits gets its turn midway,
// and the read then reads on only while the file holds what it read; otherwise the work that read it
// is made again.
#include "decode-addon/files/guarded_read.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/file-replacement/in_place_mark.h"
#include "common/file-replacement/tests/rewrite_fixtures.h"
#include "decode-addon/files/lock_queue.h"
#include "decode-addon/files/locked_file.h"
#include "decode-addon/files/read_attempt.h"
#include "platform/os/descriptors/positional_write.h"
#include "fixture_files.h"

namespace {

namespace fs = std::filesystem;
namespace os = tessaro::platform::os;
using Clock = LockedFile::Clock;
using namespace std::chrono_literals;

constexpr std::size_t kFileBytes = 1 << 20;
constexpr std::size_t kChunk = 4096;

std::vector<std::uint8_t> patterned(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 131 + i / 251 + seed) & 0xFF);
  return bytes;
}

std::optional<std::vector<std::uint8_t>> readChunk(GuardedRead& read, std::uint64_t offset, std::size_t size = kChunk) {
  std::vector<std::uint8_t> bytes(size);
  const std::optional<std::size_t> count = read.read(offset, std::as_writable_bytes(std::span(bytes)));
  if (!count) return std::nullopt;
  bytes.resize(*count);
  return bytes;
}

class GuardedReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = folder_.path("track.flac");
    fixtures::writeBytes(file_, patterned(kFileBytes, 0));
  }

  // Makes a change under the file's lock, as a writer of ours in another thread, while the reader
  // reads on a chunk every few milliseconds from `from`; returns how long the writer waited for the
  // lock. The reader's reads after the change are left to the caller.
  Clock::duration changeWhileReading(GuardedRead& read, std::uint64_t from, const std::function<void(const LockedFile&)>& change) {
    std::atomic<bool> done{false};
    Clock::duration waited{};
    std::thread writer([&] {
      const Clock::time_point start = Clock::now();
      try {
        const LockedFile file = LockedFile::forWriting(file_, start + LockedFile::kPatience);
        waited = Clock::now() - start;
        change(file);
      } catch (const std::exception& failure) {
        ADD_FAILURE() << "the writer: " << failure.what();
        waited = Clock::now() - start;
      }
      done = true;
    });
    for (std::uint64_t offset = from; !done; offset += kChunk) {
      if (!readChunk(read, offset)) break;
      std::this_thread::sleep_for(5ms);
    }
    writer.join();
    return waited;
  }

  fixtures::FixtureFolder folder_{"guarded-read"};
  std::string file_;
};

TEST_F(GuardedReadTest, AWriterThatWaitsGetsItsTurnMidReadAndAChangeToWhatWasReadEndsTheRead) {
  const std::shared_ptr<GuardedRead> read = GuardedRead::open(file_);
  ASSERT_TRUE(readChunk(*read, 0, 65536));
  read->opened();
  const std::vector<std::uint8_t> changed(16, 0xEE);
  const Clock::duration waited = changeWhileReading(*read, 65536, [&](const LockedFile& file) {
    os::writeAt(file.descriptor(), 100, std::as_bytes(std::span(changed)));
  });
  // The writer waits a moment, not for the whole read.
  EXPECT_LT(waited, 1s);
  EXPECT_FALSE(readChunk(*read, 65536 + kChunk));
  EXPECT_TRUE(read->changed());
  // Nothing is read from it any more, also where it is as it was.
  EXPECT_FALSE(readChunk(*read, 0));
}

TEST_F(GuardedReadTest, ChangesThatLeaveWhatWasReadAloneAreReadAsTheFileNowIs) {
  const std::vector<std::uint8_t> newBytes = patterned(kChunk, 77);
  struct Case {
    const char* what;
    std::function<void(const std::string& path, const LockedFile&)> change;
    std::uint64_t readAt;
    std::vector<std::uint8_t> expected;
  };
  const std::vector<std::uint8_t> original = patterned(kFileBytes, 0);
  const std::vector<Case> cases = {
      {"bytes not read yet rewritten in place",
       [&](const std::string&, const LockedFile& file) { os::writeAt(file.descriptor(), 900000, std::as_bytes(std::span(newBytes))); },
       900000, newBytes},
      {"bytes added at the end",
       [&](const std::string&, const LockedFile& file) { os::writeAt(file.descriptor(), kFileBytes, std::as_bytes(std::span(newBytes))); },
       kFileBytes, newBytes},
      {"a new file renamed into place",
       [&](const std::string& path, const LockedFile&) {
         const std::string replacement = path + ".new";
         fixtures::writeBytes(replacement, patterned(kFileBytes, 5));
         fs::rename(replacement, path);
       },
       900000, std::vector<std::uint8_t>(original.begin() + 900000, original.begin() + 900000 + kChunk)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixtures::writeBytes(file_, original);
    const std::shared_ptr<GuardedRead> read = GuardedRead::open(file_);
    ASSERT_TRUE(readChunk(*read, 0, 65536));
    read->opened();
    changeWhileReading(*read, 65536, [&](const LockedFile& file) { c.change(file_, file); });
    EXPECT_EQ(readChunk(*read, c.readAt), c.expected);
    EXPECT_FALSE(read->changed());
  }
}

// A read that let the lock go at the end of the file comes back and waits its turn behind another's
// rewrite in place (the file's lock and the mark of a rewrite held) of bytes it read already, which
// keeps the file's stamp, as a rewrite within one tick of the file system's clock does: once it has
// the lock again it looks at what it read, and hands out nothing of the new state beside the old.
TEST_F(GuardedReadTest, AReadThatWaitedOutARewriteInPlaceLooksAtWhatItReadAgain) {
  const std::shared_ptr<GuardedRead> read = GuardedRead::open(file_);
  ASSERT_TRUE(readChunk(*read, 0, 65536));
  read->opened();
  for (std::uint64_t offset = 65536;; offset += 65536) {
    const std::optional<std::vector<std::uint8_t>> chunk = readChunk(*read, offset, 65536);
    ASSERT_TRUE(chunk);
    if (chunk->empty()) break;
  }
  const int other = ::open(file_.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  std::optional<tessaro::files::InPlaceMark> mark(std::in_place, other);
  struct stat before {};
  ASSERT_EQ(::fstat(other, &before), 0);
  const std::vector<std::uint8_t> rewritten(16, 0xEE);
  os::writeAt(other, 100, std::as_bytes(std::span(rewritten)));
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::futimens(other, times), 0);
  // The rewrite ends once the read waits behind it.
  std::thread ends([&] {
    while (!LockQueue::hasWaiter(other)) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);
    mark.reset();
    ::close(other);
  });
  const std::optional<std::vector<std::uint8_t>> after = readChunk(*read, 65536);
  ends.join();
  EXPECT_FALSE(after) << "read on after the rewrite";
  EXPECT_TRUE(read->changed());
}

// The same wait behind a rewrite in place whose writer is killed part way, leaving the file torn
// and its journal: once it has the lock again the read finishes the rewrite before it reads, as an
// open does, and hands out no torn byte (what it read before, the file's last bytes, the torn file
// still holds as they were), and the file is left whole.
TEST_F(GuardedReadTest, AReadThatWaitedOutARewriteInPlaceThatAKillStoppedReadsNoTornByte) {
  namespace files = tessaro::files::testing;
  const files::MovingRewrite rewrite = files::tagGrownIntoPadding();
  files::writeFile(file_, rewrite.old);
  const std::shared_ptr<GuardedRead> read = GuardedRead::open(file_);
  const std::uint64_t tail = rewrite.old.size() - kChunk;
  ASSERT_TRUE(readChunk(*read, tail));
  read->opened();
  ASSERT_EQ(readChunk(*read, rewrite.old.size()), std::vector<std::uint8_t>());
  const int other = ::open(file_.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  std::optional<tessaro::files::InPlaceMark> mark(std::in_place, other);
  files::tornByKill(file_, rewrite);
  const std::string torn = files::contentOf(file_);
  std::thread killed([&] {
    while (!LockQueue::hasWaiter(other)) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);
    mark.reset();
    ::close(other);
  });
  // Across where the kill stopped the writes: the torn file holds there what neither state held.
  const std::uint64_t across = rewrite.expected().size() / 2 / 4096 * 4096 - kChunk / 2;
  const std::optional<std::vector<std::uint8_t>> got = readChunk(*read, across);
  killed.join();
  if (got) {
    const std::string bytes(got->begin(), got->end());
    EXPECT_NE(bytes, torn.substr(across, kChunk)) << "torn bytes handed out";
    EXPECT_TRUE(bytes == rewrite.old.substr(across, kChunk) || bytes == rewrite.expected().substr(across, kChunk));
  }
  EXPECT_EQ(files::contentOf(file_), rewrite.expected()) << "the rewrite finished";
}

// As a preview reads the file's duration and then its audio: the second read of one work, opened
// while a writer of ours waits for the first, neither waits for that writer behind the first read nor
// keeps it out, and a change that leaves what the first read alone makes nothing again.
TEST_F(GuardedReadTest, ASecondReadOfOneWorkOpenedWhileAWriterWaitsForTheFirstNeitherWaitsNorHoldsItUp) {
  int tries = 0;
  Clock::duration opening{};
  Clock::duration waited{};
  ReadAttempt::run([&] {
    ++tries;
    ReadAttempt::stepAsideFor();
    const std::shared_ptr<GuardedRead> first = GuardedRead::open(file_);
    ReadAttempt::enlist(first);
    ASSERT_TRUE(readChunk(*first, 0, 65536));
    first->opened();
    std::thread writer([&] {
      const Clock::time_point start = Clock::now();
      try {
        const LockedFile file = LockedFile::forWriting(file_, start + LockedFile::kPatience);
        const std::vector<std::uint8_t> later(16, 0xEE);
        os::writeAt(file.descriptor(), 900000, std::as_bytes(std::span(later)));
      } catch (const std::exception& failure) {
        ADD_FAILURE() << "the writer: " << failure.what();
      }
      waited = Clock::now() - start;
    });
    std::this_thread::sleep_for(100ms);
    const Clock::time_point start = Clock::now();
    ReadAttempt::stepAsideFor();
    const std::shared_ptr<GuardedRead> second = GuardedRead::open(file_);
    ReadAttempt::enlist(second);
    opening = Clock::now() - start;
    EXPECT_TRUE(readChunk(*second, 900000));
    writer.join();
  });
  EXPECT_LT(opening, 1s);
  EXPECT_LT(waited, 1s);
  EXPECT_EQ(tries, 1);
}

TEST_F(GuardedReadTest, WorkThatReadAFileThatChangedIsMadeAgainUntilItReadsItWholeOrGivesUpSayingSo) {
  for (const int changes : {1, ReadAttempt::kMostTries}) {
    SCOPED_TRACE(changes);
    fixtures::writeBytes(file_, patterned(kFileBytes, 0));
    int tries = 0;
    std::vector<std::uint8_t> got;
    const auto work = [&] {
      ++tries;
      ReadAttempt::stepAsideFor();
      const std::shared_ptr<GuardedRead> read = GuardedRead::open(file_);
      ReadAttempt::enlist(read);
      got = readChunk(*read, 0, 65536).value_or(std::vector<std::uint8_t>());
      read->opened();
      if (tries <= changes) {
        changeWhileReading(*read, 65536, [&](const LockedFile& file) {
          const std::vector<std::uint8_t> first(1, static_cast<std::uint8_t>(tries));
          os::writeAt(file.descriptor(), 0, std::as_bytes(std::span(first)));
        });
      }
      for (std::uint64_t offset = 65536; offset < kFileBytes; offset += 65536) {
        const std::optional<std::vector<std::uint8_t>> chunk = readChunk(*read, offset, 65536);
        if (!chunk) break;
        got.insert(got.end(), chunk->begin(), chunk->end());
      }
    };
    if (changes < ReadAttempt::kMostTries) {
      ReadAttempt::run(work);
      EXPECT_EQ(tries, changes + 1);
      EXPECT_EQ(got, fixtures::readBytes(file_));
    } else {
      try {
        ReadAttempt::run(work);
        ADD_FAILURE() << "no failure";
      } catch (const FileRewrittenWhileRead& failure) {
        EXPECT_STREQ(failure.what(), (file_ + " was rewritten while it was read, 3 times in a row").c_str());
      }
      EXPECT_EQ(tries, ReadAttempt::kMostTries);
    }
  }
}

}  // namespace
