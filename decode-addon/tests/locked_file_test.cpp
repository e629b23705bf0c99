// A file's lock, held by another process or by a writer that replaces the file meanwhile.
#include "decode-addon/files/locked_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "common/file-replacement/in_place_mark.h"
#include "common/file-replacement/stand_in.h"
#include "common/file-replacement/tests/rewrite_fixtures.h"
#include "decode-addon/files/lock_queue.h"
#include "platform/os/descriptors/positional_read.h"

namespace {

namespace fs = std::filesystem;
using Clock = LockedFile::Clock;
using namespace std::chrono_literals;

class LockedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("locked-file-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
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

// When a call asked for the lock, took its place in our queue (where places are seen, PlacesSeen),
// got the lock and let go of it, in nanoseconds of the steady clock, which every process reads alike.
struct Turn {
  std::int64_t called = 0;
  std::int64_t placed = 0;
  std::int64_t got = 0;
  std::int64_t released = 0;
};

std::int64_t clockNow() { return Clock::now().time_since_epoch().count(); }

// When this thread's waiter first took a place in the queue since the thread cleared it.
thread_local std::int64_t placeTakenAt = 0;

// While it lives, each waiter's thread notes when it took its place, in this process and in the
// children forked meanwhile.
class PlacesSeen {
 public:
  PlacesSeen() noexcept {
    LockQueue::observePlaces([]() noexcept {
      if (placeTakenAt == 0) placeTakenAt = clockNow();
    });
  }
  ~PlacesSeen() { LockQueue::observePlaces(nullptr); }
  PlacesSeen(const PlacesSeen&) = delete;
  PlacesSeen& operator=(const PlacesSeen&) = delete;
};

// How many of the holds lay wholly within the wait of `turn` from its place in the queue: until then
// holders go on without it, for however long its thread is held up between its call and its place.
int holdsWithin(const Turn& turn, const std::vector<Turn>& holds) {
  return static_cast<int>(std::count_if(holds.begin(), holds.end(),
                                        [&](const Turn& hold) { return hold.got > turn.placed && hold.released < turn.got; }));
}

// Whether every turn's place in the queue was seen.
bool allPlaced(const std::vector<Turn>& turns) {
  return std::all_of(turns.begin(), turns.end(), [](const Turn& turn) { return turn.placed != 0; });
}

// A child of ours that takes turns at the file's lock and reports each turn through a pipe, which is
// read as the turns come so that the child never waits for room in it.
class TurnTaker {
 public:
  // Returns once the thread that collects the child's reports runs, with room for all of them: a
  // fork made meanwhile, by the next TurnTaker, must not copy a lock that this thread holds at that
  // moment (the sanitizers' allocator and thread registry have no fork handlers), since the child
  // would wait on it for ever.
  TurnTaker(pid_t pid, int reports) : pid_(pid) {
    turns_.reserve(kRoomForTurns);
    std::latch running(1);
    reader_ = std::jthread([this, reports, &running] {
      running.count_down();
      Turn turn;
      while (::read(reports, &turn, sizeof turn) == sizeof turn) turns_.push_back(turn);
      ::close(reports);
    });
    running.wait();
  }

  // A writer that writes the file again and again, as fast as it can: it takes the lock, holds it for
  // `hold` (putting a new file in place meanwhile when `replaces`), lets go and takes it again at once.
  // Returns once the child first holds the lock.
  static std::unique_ptr<TurnTaker> busyWriter(const std::string& path, std::chrono::milliseconds hold, bool replaces) {
    int pipe[2];
    EXPECT_EQ(::pipe(pipe), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipe[0]);
      for (int write = 0;; ++write) {
        Turn turn{clockNow()};
        {
          const LockedFile file = LockedFile::forWriting(path, Clock::now() + LockedFile::kPatience);
          turn.got = clockNow();
          if (write == 0 && ::write(pipe[1], "x", 1) != 1) ::_exit(1);
          std::this_thread::sleep_for(hold);
          if (replaces) {
            const std::string replacement = path + ".1-" + std::to_string(write) + ".partial";
            std::ofstream(replacement) << "write " << write;
            fs::rename(replacement, path);
          }
          turn.released = clockNow();
        }
        if (::write(pipe[1], &turn, sizeof turn) != sizeof turn) ::_exit(1);
      }
    }
    ::close(pipe[1]);
    char byte = 0;
    EXPECT_EQ(::read(pipe[0], &byte, 1), 1);
    return std::make_unique<TurnTaker>(child, pipe[0]);
  }

  // Readers, `threads` of them, that each take the lock, hold it for `hold`, let go and take it again
  // at once, so that there is nearly always one that reads.
  static std::unique_ptr<TurnTaker> busyReaders(const std::string& path, int threads, std::chrono::milliseconds hold) {
    int pipe[2];
    EXPECT_EQ(::pipe(pipe), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipe[0]);
      std::vector<std::thread> readers;
      for (int reader = 0; reader < threads; ++reader) {
        readers.emplace_back([&] {
          for (;;) {
            Turn turn{clockNow()};
            placeTakenAt = 0;
            {
              const LockedFile file = LockedFile::forReading(path, Clock::now() + LockedFile::kPatience);
              turn.got = clockNow();
              turn.placed = placeTakenAt;
              std::this_thread::sleep_for(hold);
              turn.released = clockNow();
            }
            if (::write(pipe[1], &turn, sizeof turn) != sizeof turn) ::_exit(1);
          }
        });
      }
      for (;;) ::pause();
    }
    ::close(pipe[1]);
    return std::make_unique<TurnTaker>(child, pipe[0]);
  }

  ~TurnTaker() {
    if (pid_ != 0) endChild(pid_);
  }
  TurnTaker(const TurnTaker&) = delete;
  TurnTaker& operator=(const TurnTaker&) = delete;

  // Ends the child; its turns.
  std::vector<Turn> stop() {
    endChild(std::exchange(pid_, 0));
    reader_.join();
    return std::move(turns_);
  }

 private:
  // Far more than a child reports in a test: 8 readers that each hold for 10 ms, for a minute.
  static constexpr std::size_t kRoomForTurns = std::size_t{1} << 16;

  pid_t pid_;
  std::vector<Turn> turns_;
  std::jthread reader_;
};

// The longest of the calls, from asking for the lock to letting go.
Clock::duration longestCall(const std::vector<Turn>& turns) {
  std::int64_t longest = 0;
  for (const Turn& turn : turns) longest = std::max(longest, turn.released - turn.called);
  return Clock::duration(longest);
}

// A child of ours that takes the lock (waiting up to 10 s), holds it for `hold` and ends. Returns
// once the child holds the lock, or for a child that has to wait, once it is about to. With a `start`
// pipe, the child begins once a byte comes through it, so that it is made before this process opens
// the file: a child inherits the open files, and with them their locks.
pid_t writeOnceInChild(const std::string& path, std::chrono::milliseconds hold, bool waits, int start = -1) {
  int ready[2];
  EXPECT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    char go = 0;
    if (start >= 0 && ::read(start, &go, 1) != 1) ::_exit(1);
    if (waits && ::write(ready[1], "x", 1) != 1) ::_exit(1);
    const LockedFile file = LockedFile::forWriting(path, Clock::now() + 10s);
    if (!waits && ::write(ready[1], "x", 1) != 1) ::_exit(1);
    std::this_thread::sleep_for(hold);
    ::_exit(0);
  }
  if (start < 0) {
    char byte = 0;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
  }
  ::close(ready[0]);
  ::close(ready[1]);
  return child;
}

void awaitChild(pid_t child) {
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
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

// A holder that lets go and takes the lock again at once, in place or by putting a new file in place
// each time: a writer or a reader that waits gets its turn when the holder lets go, not at the end
// of its patience.
TEST_F(LockedFileTest, AHolderThatComesBackAtOnceLetsTheWaiterThatCameMeanwhileGoFirst) {
  struct Case {
    bool replaces;
    bool reader;
  };
  for (const Case turn : {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
    SCOPED_TRACE(std::string(turn.replaces ? "new files" : "in place") + (turn.reader ? ", a reader" : ", a writer"));
    const std::unique_ptr<TurnTaker> busy = TurnTaker::busyWriter(file_, 20ms, turn.replaces);
    const Clock::time_point start = Clock::now();
    std::optional<LockedFile> waiter;
    try {
      waiter.emplace(turn.reader ? LockedFile::forReading(file_, start + LockedFile::kPatience)
                                 : LockedFile::forWriting(file_, start + LockedFile::kPatience));
    } catch (const FileLockTimeout&) {
    }
    const Clock::duration waited = Clock::now() - start;
    const bool named = waiter && waiter->isNamedBy(file_);
    waiter.reset();
    const Clock::duration longestHold = longestCall(busy->stop());
    EXPECT_TRUE(named);
    // The rest of one hold, and the moment the holder takes to let go.
    EXPECT_LT(waited, 2 * longestHold + 100ms)
        << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
  }
}

// Readers that keep coming while a writer writes again and again, so that one or another nearly
// always reads: a writer that waits meanwhile gets its turn after at most one of the busy writer's
// writes, and a read after at most one write of either, however the two kinds' calls fall. Each
// wait counts from its place in the queue, so that a waiter's thread held up on a busy machine
// before it took one says nothing.
TEST_F(LockedFileTest, AWriterThatWaitsWhileReadersKeepComingGetsItsTurnAfterOneWriteAsEachReadDoes) {
  const PlacesSeen places;
  const std::unique_ptr<TurnTaker> busy = TurnTaker::busyWriter(file_, 20ms, false);
  const std::unique_ptr<TurnTaker> readers = TurnTaker::busyReaders(file_, 8, 10ms);
  std::this_thread::sleep_for(100ms);
  std::vector<Turn> waits;
  for (int write = 0; write < 10; ++write) {
    Turn turn{clockNow()};
    placeTakenAt = 0;
    try {
      const LockedFile file = LockedFile::forWriting(file_, Clock::now() + LockedFile::kPatience);
      turn.got = clockNow();
      turn.placed = placeTakenAt;
      std::this_thread::sleep_for(20ms);
      turn.released = clockNow();
      waits.push_back(turn);
    } catch (const FileLockTimeout& timeout) {
      ADD_FAILURE() << timeout.what();
    }
  }
  const std::vector<Turn> reads = readers->stop();
  std::vector<Turn> writes = busy->stop();
  ASSERT_TRUE(allPlaced(waits) && allPlaced(reads)) << "a wait without a place in the queue";
  std::vector<int> writesWithinEachWait;
  for (const Turn& wait : waits) writesWithinEachWait.push_back(holdsWithin(wait, writes));
  EXPECT_LE(*std::max_element(writesWithinEachWait.begin(), writesWithinEachWait.end()), 1)
      << ::testing::PrintToString(writesWithinEachWait);
  writes.insert(writes.end(), waits.begin(), waits.end());
  ASSERT_GT(reads.size(), waits.size());
  int mostWithinARead = 0;
  for (const Turn& read : reads) mostWithinARead = std::max(mostWithinARead, holdsWithin(read, writes));
  EXPECT_LE(mostWithinARead, 1) << reads.size() << " reads";
}

// The deadline comes a patience after the last change of holder that the waiter saw: behind two
// holders in turn, each holding for less than the patience, a waiter gets the lock though its whole
// wait is longer.
TEST_F(LockedFileTest, AWaitBehindTwoHoldersInTurnMeasuresEachHoldNotTheTotal) {
  constexpr std::chrono::milliseconds kHold = 700ms;
  constexpr std::chrono::milliseconds kShortPatience = 1000ms;
  const pid_t first = writeOnceInChild(file_, kHold, false);
  const pid_t second = writeOnceInChild(file_, kHold, true);
  std::this_thread::sleep_for(100ms);
  const Clock::time_point start = Clock::now();
  EXPECT_NO_THROW(LockedFile::forWriting(file_, start + kShortPatience, kShortPatience));
  EXPECT_GT(Clock::now() - start, kShortPatience) << "the wait did not last beyond one patience";
  awaitChild(first);
  awaitChild(second);
}

// A write of this process whose turn came behind the process's own hold of the file, as writes of
// one file queue in the add-on, measures its patience from the end of that hold, not from its call.
TEST_F(LockedFileTest, AWaitBehindThisProcesssOwnHoldMeasuresItsPatienceFromThatHoldsEnd) {
  constexpr std::chrono::milliseconds kShortPatience = 1000ms;
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  const pid_t other = writeOnceInChild(file_, kShortPatience / 2, true, start[0]);
  const Clock::time_point called = Clock::now();
  std::optional<LockedFile> own(LockedFile::forWriting(file_, called + kShortPatience, kShortPatience));
  ASSERT_EQ(::write(start[1], "x", 1), 1);
  ::close(start[0]);
  ::close(start[1]);
  std::this_thread::sleep_until(called + kShortPatience * 6 / 5);
  own.reset();
  // The other takes its turn before this write's.
  std::this_thread::sleep_for(100ms);
  EXPECT_NO_THROW(LockedFile::forWriting(file_, called + kShortPatience, kShortPatience));
  awaitChild(other);
}

// Another program that puts a new file in place again and again under the file's lock, taking the
// new one's lock at once each time: every new file is a new holder, yet the wait ends within a bound.
TEST_F(LockedFileTest, AProgramThatReplacesTheFileWithoutEndHoldsUpAWaitForABoundedTime) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t writer = ::fork();
  if (writer == 0) {
    int held = ::open(file_.c_str(), O_RDWR);
    if (held < 0 || ::flock(held, LOCK_EX) != 0) ::_exit(1);
    (void)!::write(ready[1], "x", 1);
    for (int write = 0;; ++write) {
      const std::string replacement = file_ + ".1-" + std::to_string(write) + ".partial";
      std::ofstream(replacement) << "write " << write;
      const int next = ::open(replacement.c_str(), O_RDWR);
      if (next < 0 || ::flock(next, LOCK_EX) != 0) ::_exit(1);
      std::this_thread::sleep_for(5ms);
      fs::rename(replacement, file_);
      ::close(std::exchange(held, next));
    }
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  // Long enough that no stall of a loaded machine keeps the new files from being seen for as long.
  constexpr std::chrono::milliseconds kShortPatience = 300ms;
  const Clock::time_point start = Clock::now();
  try {
    LockedFile::forWriting(file_, start + kShortPatience, kShortPatience);
    ADD_FAILURE() << "the lock was had";
  } catch (const FileLockTimeout& timeout) {
    // No holder kept the lock for a patience: the text tells of the bound of all waits.
    EXPECT_EQ(std::string(timeout.what()),
              file_ + " stays locked by other writers (flock), one after another, for more than 3.6 s");
  }
  const Clock::duration took = Clock::now() - start;
  endChild(writer);
  EXPECT_GT(took, LockedFile::kLastTries + kShortPatience) << "no new file counted as a new holder";
  EXPECT_LT(took, 12 * kShortPatience + 1s);
}

// Another program's range lock over the whole file, which also covers the bytes where our waiters
// queue, leaves the wait to the file's lock alone.
TEST_F(LockedFileTest, AnotherProgramsRangeLockOverTheWholeFileHoldsUpNoWait) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    const int file = ::open(file_.c_str(), O_RDWR);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (file < 0 || ::fcntl(file, F_SETLK, &whole) != 0) ::_exit(1);
    (void)!::write(ready[1], "x", 1);
    for (;;) ::pause();
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  const Clock::time_point start = Clock::now();
  std::optional<LockedFile> writer;
  EXPECT_NO_THROW(writer.emplace(LockedFile::forWriting(file_, start + LockedFile::kPatience)));
  writer.reset();
  const LockedFile reader = LockedFile::forReading(file_, start + LockedFile::kPatience);
  EXPECT_LT(Clock::now() - start, 1s);
  endChild(holder);
}

// Another program that takes a POSIX record lock of the whole file, which meets every range lock of
// ours, gets it while readers of ours hold the file's lock: our readers keep no range lock once they
// have it.
TEST_F(LockedFileTest, AnotherProgramsRecordLockOfTheWholeFileIsHadWhileReadersOfOursHoldTheLock) {
  const LockedFile first = LockedFile::forReading(file_, Clock::now() + LockedFile::kPatience);
  const LockedFile second = LockedFile::forReading(file_, Clock::now() + LockedFile::kPatience);
  struct Taker {
    const char* name;
    bool (*take)(int file);
  };
  const Taker takers[] = {
      {"lockf", [](int file) { return ::lockf(file, F_TLOCK, 0) == 0; }},
      {"fcntl F_SETLK from 0 to the end",
       [](int file) {
         struct flock whole {};
         whole.l_type = F_WRLCK;
         whole.l_whence = SEEK_SET;
         return ::fcntl(file, F_SETLK, &whole) == 0;
       }},
  };
  for (const Taker& taker : takers) {
    const pid_t child = ::fork();
    if (child == 0) {
      const int file = ::open(file_.c_str(), O_RDWR);
      ::_exit(file >= 0 && taker.take(file) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << taker.name << " was refused";
  }
  EXPECT_EQ(contentOf(first.descriptor()), "old");
  EXPECT_EQ(contentOf(second.descriptor()), "old");
}

TEST_F(LockedFileTest, AWaitingWriterTakesTheNewFileThatTheWriterBeforeItPutInPlace) {
  std::optional<LockedFile> before(LockedFile::forWriting(file_, Clock::now()));
  EXPECT_TRUE(tessaro::files::canStandIn(before->descriptor()));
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
  // The open file is the one the name leads to now: a second name of it keeps new files from standing in.
  fs::create_hard_link(file_, folder_ / "second-name.flac");
  EXPECT_FALSE(tessaro::files::canStandIn(after.descriptor()));
}

// A torn file whose journal cannot be applied now (moved out of reach; the file's attribute still
// names it), held by another open that rewrites it in place as this one's open looks and lets go
// before this one's wait first looks, as the application of the journal by another read does when it
// fails in between: its shared lock gives the wait the lock at once. A read and a write each fail
// naming the file once the other lets go, and neither opens the file as whole.
TEST_F(LockedFileTest, ATornFileLeftToAnotherOpensRewriteInPlaceIsRefusedOnceThatOneLetsGo) {
  using namespace tessaro::files::testing;
  const MovingRewrite rewrite = tagGrownIntoPadding();
  writeFile(file_, rewrite.old);
  const fs::path journal = tornByKill(file_, rewrite);
  const std::string torn = tessaro::files::testing::contentOf(file_);
  fs::create_directory(folder_ / "away");
  fs::rename(journal, folder_ / "away" / journal.filename());
  for (const bool reader : {true, false}) {
    SCOPED_TRACE(reader ? "a read" : "a write");
    const int other = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(other, LOCK_SH), 0);
    std::optional<tessaro::files::InPlaceMark> mark(std::in_place, other);
    std::thread letsGo([&] {
      std::this_thread::sleep_for(100ms);
      mark.reset();
      ::close(other);
    });
    try {
      if (reader) {
        LockedFile::forReading(file_, Clock::now() + 5s);
      } else {
        LockedFile::forWriting(file_, Clock::now() + 5s);
      }
      ADD_FAILURE() << "a torn file opened as whole";
    } catch (const tessaro::files::UnmendedRewrite& unmended) {
      EXPECT_TRUE(std::string(unmended.what()).starts_with(file_ + " ")) << unmended.what();
    }
    letsGo.join();
    EXPECT_TRUE(tessaro::files::testing::contentOf(file_) == torn);
  }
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
