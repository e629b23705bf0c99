// A file's lock, held by another process or by a writer that replaces the file meanwhile.
#include "decode-addon/files/locked_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "platform/os/descriptors/positional_read.h"

namespace {

namespace fs = std::filesystem;
using Clock = LockedFile::Clock;
using namespace std::chrono_literals;

class LockedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("locked-file-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
    file_ = (folder_ / "track.flac").string();
    std::ofstream(file_) << "old";
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
  std::string file_;
};

std::string contentOf(int file) {
  char bytes[16] = {};
  const std::size_t count = tessaro::platform::os::readAt(file, 0, std::as_writable_bytes(std::span(bytes)));
  return std::string(bytes, count);
}

// A child that holds the file's lock (exclusive or shared) until it is killed, as `flock f sleep`
// does.
pid_t holdLockInChild(const std::string& path, int operation = LOCK_EX) {
  int ready[2];
  EXPECT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    const int file = ::open(path.c_str(), O_RDONLY);
    if (file < 0 || ::flock(file, operation) != 0) ::_exit(1);
    (void)!::write(ready[1], "x", 1);
    for (;;) ::pause();
  }
  char byte = 0;
  EXPECT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  return child;
}

void endChild(pid_t child) {
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
}

TEST_F(LockedFileTest, ALockHeldByAnotherProcessEndsTheWaitAtTheDeadline) {
  const pid_t holder = holdLockInChild(file_);
  const Clock::time_point start = Clock::now();
  try {
    LockedFile::forWriting(file_, start + 300ms);
    ADD_FAILURE() << "the lock was had";
  } catch (const FileLockTimeout& timeout) {
    EXPECT_EQ(std::string(timeout.what()), file_ + " stays locked by another writer (flock) for more than 5 s");
  }
  EXPECT_GE(Clock::now() - start, 300ms);
  // A reader reads on without the lock once its deadline has passed.
  const Clock::time_point reading = Clock::now();
  const LockedFile reader = LockedFile::forReading(file_, reading + 200ms);
  EXPECT_GE(Clock::now() - reading, 200ms);
  EXPECT_EQ(contentOf(reader.descriptor()), "old");
  endChild(holder);
  // Once the holder is gone, the lock is had at once, and a reader holding it keeps writers out.
  const LockedFile held = LockedFile::forReading(file_, Clock::now());
  EXPECT_THROW(LockedFile::forWriting(file_, Clock::now() + 50ms), FileLockTimeout);
}

// A write whose deadline passed while it waited its turn still tries for a moment: a reader's
// brief hold fails it no more than it fails a write in time, and a holder that keeps the lock
// fails it within that moment.
TEST_F(LockedFileTest, AWritePastItsDeadlineOutlastsAReadersMomentButNotAHolder) {
  std::optional<LockedFile> reader(LockedFile::forReading(file_, Clock::now()));
  std::thread readerEnds([&] {
    std::this_thread::sleep_for(50ms);
    reader.reset();
  });
  std::optional<LockedFile> writer;
  EXPECT_NO_THROW(writer.emplace(LockedFile::forWriting(file_, Clock::now() - 10s)));
  readerEnds.join();
  EXPECT_TRUE(writer && writer->isNamedBy(file_));
}

TEST_F(LockedFileTest, AWritePastItsDeadlineGivesUpOnAHolderWithinItsLastTries) {
  const pid_t holder = holdLockInChild(file_);
  const Clock::time_point start = Clock::now();
  EXPECT_THROW(LockedFile::forWriting(file_, start - 10s), FileLockTimeout);
  const Clock::duration took = Clock::now() - start;
  endChild(holder);
  EXPECT_GE(took, LockedFile::kLastTries);
  EXPECT_LT(took, LockedFile::kLastTries + 1s);
}

// Readers share the lock, with each other and with another program's shared lock, and keep writers out.
TEST_F(LockedFileTest, ReadersShareTheLockAndKeepWritersOut) {
  const pid_t holder = holdLockInChild(file_, LOCK_SH);
  const Clock::time_point start = Clock::now();
  const LockedFile first = LockedFile::forReading(file_, start + 5s);
  const LockedFile second = LockedFile::forReading(file_, start + 5s);
  EXPECT_LT(Clock::now() - start, 1s) << "a reader waited for another";
  EXPECT_EQ(contentOf(second.descriptor()), "old");
  endChild(holder);
  EXPECT_THROW(LockedFile::forWriting(file_, Clock::now() + 50ms), FileLockTimeout);
}

TEST_F(LockedFileTest, AWaitingWriterTakesTheNewFileThatTheWriterBeforeItPutInPlace) {
  std::optional<LockedFile> before(LockedFile::forWriting(file_, Clock::now()));
  EXPECT_FALSE(before->hasOtherNames());
  std::thread replacer([&] {
    std::this_thread::sleep_for(100ms);
    const std::string replacement = file_ + ".1-0.partial";
    std::ofstream(replacement) << "new";
    fs::rename(replacement, file_);
    before.reset();
  });
  const LockedFile after = LockedFile::forWriting(file_, Clock::now() + 10s);
  replacer.join();
  EXPECT_TRUE(after.isNamedBy(file_));
  EXPECT_EQ(contentOf(after.descriptor()), "new");
  fs::create_hard_link(file_, folder_ / "second-name.flac");
  EXPECT_TRUE(after.hasOtherNames());
}

TEST_F(LockedFileTest, WhatCannotBeOpenedForWritingThrowsTheOpensError) {
  fs::permissions(file_, fs::perms::owner_read);
  if (::geteuid() != 0) {
    EXPECT_THROW(LockedFile::forWriting(file_, Clock::now()), std::system_error);
  }
  EXPECT_EQ(contentOf(LockedFile::forReading(file_, Clock::now()).descriptor()), "old");
  for (const fs::path& refused : {folder_, folder_ / "missing"}) {
    EXPECT_THROW(LockedFile::forWriting(refused.string(), Clock::now()), std::system_error) << refused;
    EXPECT_THROW(LockedFile::forReading(refused.string(), Clock::now()), std::system_error) << refused;
  }
}

}  // namespace
