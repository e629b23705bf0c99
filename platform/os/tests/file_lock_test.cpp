/*
 * Checks two independent kinds of lock on one small file: whole-file locks, and byte-range locks
 * that belong to an open file. Each test opens the file several times, through two hard-linked
 * names, because a lock belongs to the open and not to the descriptor's number or the path.
 * Closing a UniqueFd is therefore how most tests release a lock. One test forks a process that
 * holds a classic record lock, to see that it is reported differently.
 */
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include "platform/os/descriptors/file_lock.h"
#include "platform/os/descriptors/unique_fd.h"

namespace {

using namespace tessaro::platform::os;

// Gives each test a folder named after the process id, holding a one-byte file with a second hard
// link to it. Both names lead to the same inode, so locks taken through one must be seen through
// the other.
class FileLock : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("tso-file-lock-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    std::ofstream(folder_ / "file") << "x";
    std::filesystem::create_hard_link(folder_ / "file", folder_ / "other-name");
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Each call makes a new open file description, which is what lets two descriptors in one process
  // compete for a lock.
  UniqueFd open(const char* name, int access = O_RDONLY) const {
    return UniqueFd(::open((folder_ / name).c_str(), access | O_CLOEXEC));
  }

  std::filesystem::path folder_;
};

// Every open of the file is kept out, by any of its names, until the holder closes it.
TEST_F(FileLock, AHeldLockKeepsOtherOpensOutUntilItIsClosed) {
  UniqueFd holder = open("file");
  lockExclusively(holder.get());
  // Asking again through the same open succeeds, as it already owns the lock.
  EXPECT_TRUE(tryLockExclusively(holder.get())) << "the holder itself";
  UniqueFd sameName = open("file");
  UniqueFd otherName = open("other-name");
  EXPECT_FALSE(tryLockExclusively(sameName.get()));
  EXPECT_FALSE(tryLockExclusively(otherName.get()));
  // The waiter either blocks until the reset below or starts after it; in both orders get returns
  // only once the lock has passed to otherName.
  auto waiter = std::async(std::launch::async, [&] { lockExclusively(otherName.get()); });
  holder.reset();
  waiter.get();
  EXPECT_FALSE(tryLockExclusively(sameName.get()));
  otherName.reset();
  EXPECT_TRUE(tryLockExclusively(sameName.get()));
}

// Shared locks keep out the exclusive lock but not each other, and the exclusive lock keeps them out.
TEST_F(FileLock, SharedLocksKeepOutOnlyTheExclusiveOne) {
  UniqueFd first = open("file");
  UniqueFd second = open("other-name");
  UniqueFd writer = open("file");
  EXPECT_TRUE(tryLockShared(first.get()));
  EXPECT_TRUE(tryLockShared(second.get()));
  EXPECT_FALSE(tryLockExclusively(writer.get()));
  first.reset();
  second.reset();
  EXPECT_TRUE(tryLockExclusively(writer.get()));
  UniqueFd reader = open("other-name");
  EXPECT_FALSE(tryLockShared(reader.get()));
  EXPECT_THROW(tryLockShared(-1), std::system_error);
}

// Range locks exclude other opens of the file, readers sharing them, and never meet the whole-file lock;
// the bytes they cover need not exist.
TEST_F(FileLock, RangeLocksKeepOutOtherOpensButNotTheWholeFileLock) {
  // Starts at 2^40 in a file of one byte.
  constexpr ByteRange kFarPastTheEnd{std::int64_t{1} << 40, 1000};
  // An exclusive range lock needs a descriptor open for writing, so the read-only reader below
  // asks for shared ones.
  UniqueFd writer = open("file", O_RDWR);
  UniqueFd other = open("other-name", O_RDWR);
  UniqueFd reader = open("file");
  EXPECT_FALSE(rangeHolder(other.get(), kFarPastTheEnd));
  ASSERT_TRUE(tryLockRange(writer.get(), kFarPastTheEnd, true));
  EXPECT_TRUE(tryLockRange(writer.get(), kFarPastTheEnd, true)) << "the holder itself";
  // The lock covers offsets +0 to +999, so a range starting at +999 overlaps it by exactly one
  // byte.
  EXPECT_FALSE(tryLockRange(other.get(), {kFarPastTheEnd.offset + 999, 5}, true));
  EXPECT_FALSE(tryLockRange(reader.get(), kFarPastTheEnd, false));
  // The query covers -10 to +9 around the start, yet the answer gives the holder's full range, not
  // the overlap.
  const std::optional<RangeHolder> holder = rangeHolder(other.get(), {kFarPastTheEnd.offset - 10, 20});
  ASSERT_TRUE(holder);
  EXPECT_EQ(holder->range.offset, kFarPastTheEnd.offset);
  EXPECT_EQ(holder->range.length, kFarPastTheEnd.length);
  EXPECT_TRUE(holder->exclusive);
  EXPECT_TRUE(holder->byOpenFile);
  EXPECT_FALSE(rangeHolder(writer.get(), kFarPastTheEnd)) << "its own lock";
  EXPECT_TRUE(tryLockExclusively(other.get())) << "the whole-file lock met the range lock";
  // Without this the reader's exclusive whole-file lock on the next line would be refused.
  unlock(other.get());
  EXPECT_TRUE(tryLockExclusively(reader.get()));
  unlock(reader.get());

  unlockRange(writer.get(), kFarPastTheEnd);
  EXPECT_TRUE(tryLockRange(reader.get(), kFarPastTheEnd, false));
  EXPECT_TRUE(tryLockRange(writer.get(), kFarPastTheEnd, false)) << "a shared lock kept out another";
  EXPECT_FALSE(tryLockRange(other.get(), kFarPastTheEnd, true));
  EXPECT_FALSE(rangeHolder(other.get(), kFarPastTheEnd)->exclusive);
  reader.reset();
  writer.reset();
  EXPECT_TRUE(tryLockRange(other.get(), kFarPastTheEnd, true)) << "the locks went with their opens";
  EXPECT_THROW(tryLockRange(-1, kFarPastTheEnd, true), std::system_error);
  EXPECT_THROW(rangeHolder(-1, kFarPastTheEnd), std::system_error);
}

// Another program's record lock (a process's, F_SETLK) is told apart from an open file's.
TEST_F(FileLock, AnotherProcesssRecordLockIsReportedAsNoOpenFilesLock) {
  // The child writes one byte here once its lock is in place, so the parent does not query too
  // early.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    const int file = ::open((folder_ / "file").c_str(), O_RDWR);
    // Zeroed start and length mean from byte 0 to the end, however far the file grows.
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    if (file < 0 || ::fcntl(file, F_SETLK, &lock) != 0) ::_exit(1);
    (void)!::write(ready[1], "x", 1);
    // A record lock dies with its process, so the child stays alive until it is killed.
    for (;;) ::pause();
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  UniqueFd file = open("file", O_RDWR);
  // Byte 100 lies past the file's single byte but inside the lock, which has no end.
  const std::optional<RangeHolder> holder = rangeHolder(file.get(), {100, 1});
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  // The checks wait until the child is killed and reaped, so a failed one leaves no process
  // behind.
  ASSERT_TRUE(holder);
  EXPECT_FALSE(holder->byOpenFile);
  EXPECT_FALSE(holder->exclusive);
  EXPECT_EQ(holder->range.length, 0) << "to the end of all bytes";
}

TEST_F(FileLock, AClosedDescriptorFailsWithItsCall) {
  try {
    lockExclusively(-1);
    ADD_FAILURE() << "locked no file";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::error_code(EBADF, std::generic_category()));
    EXPECT_EQ(std::string(error.what()).rfind("flock failed", 0), 0u) << error.what();
  }
  EXPECT_THROW(tryLockExclusively(-1), std::system_error);
  EXPECT_THROW(unlock(-1), std::system_error);
}

}  // namespace
