/*
 * Checks atomic writes against a real folder, by reading back the target and listing what else is
 * left beside it. The fixture gives a test an empty folder; entries, contentOf and stepOfFailure
 * then observe names, bytes and the failed step. Cases that plant files at coming temporary names
 * take a name from a live AtomicFile and raise its trailing number. Failures are provoked by
 * ordinary means: bad paths, a failing move, and a file size limit in a forked child.
 */
#include "common/atomic-file/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
namespace files = tessaro::files;

namespace {

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time out of each other's
    // folders.
    dir_ = fs::temp_directory_path() /
           ("atomic-file-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids recur, so a folder left by a run that was killed is cleared first.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Sorted, because directory iteration has no fixed order; tests can then compare the whole list,
  // and a leftover temporary shows up as an extra name.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

// A missing file reads as an empty string here, so an empty result alone does not prove that the
// file exists.
std::string contentOf(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

files::AtomicWriteStep stepOfFailure(const fs::path& target, std::string_view bytes) {
  try {
    files::writeFileAtomically(target, bytes);
  } catch (const files::AtomicWriteError& error) {
    EXPECT_EQ(error.path2(), target);
    return error.step();
  }
  // The failure is recorded here; the step returned after it only satisfies the return type.
  ADD_FAILURE() << "no error for " << target;
  return files::AtomicWriteStep::Create;
}

TEST_F(AtomicFileTest, WritesAndReplacesWholeFilesLeavingNoTemporary) {
  const fs::path target = dir_ / "state.json";
  // The length is passed because the literal holds a zero byte: 5 + 1 + 5 = 11. Without it the
  // string would end at "first".
  files::writeFileAtomically(target, std::string("first\0bytes", 11));
  EXPECT_EQ(contentOf(target), std::string("first\0bytes", 11));
  // An empty write adds nothing to the stream, yet the commit must still replace the old content
  // with an empty file.
  files::writeFileAtomically(target, "");
  EXPECT_EQ(contentOf(target), "");
  EXPECT_TRUE(fs::is_regular_file(target));
  EXPECT_EQ(entries(), std::vector<std::string>{"state.json"});
}

TEST_F(AtomicFileTest, TheTargetIsUntouchedUntilCommit) {
  const fs::path target = dir_ / "ANLZ0000.DAT";
  files::writeFileAtomically(target, "old");
  files::AtomicFile file(target);
  // The same folder means the same file system, which a plain rename needs.
  EXPECT_EQ(file.temporaryPath().parent_path(), dir_);
  EXPECT_TRUE(files::isTemporaryFileName(file.temporaryPath().filename().native()));
  file.write("new");
  file.finish();
  EXPECT_EQ(contentOf(target), "old");
  EXPECT_EQ(contentOf(file.temporaryPath()), "new");
  file.commit();
  EXPECT_EQ(contentOf(target), "new");
  EXPECT_EQ(entries(), std::vector<std::string>{"ANLZ0000.DAT"});
  {
    // Never finished, so the destructor has to drop a file whose bytes may still sit in the
    // stream's buffer.
    files::AtomicFile dropped(target);
    dropped.write("never seen");
  }
  EXPECT_EQ(contentOf(target), "new");
  EXPECT_EQ(entries(), std::vector<std::string>{"ANLZ0000.DAT"});
}

TEST_F(AtomicFileTest, AWriterThatOpensTheTemporaryByNameIsFinishedAndMovedToo) {
  const fs::path target = dir_ / "mix.wav";
  files::AtomicFile file(target);
  {
    // The object's own stream stays empty, so flushing it at commit adds nothing to the bytes
    // written by name.
    std::ofstream byName(file.temporaryPath(), std::ios::binary | std::ios::trunc);
    byName << "RIFF";
  }
  file.commit();
  EXPECT_EQ(contentOf(target), "RIFF");
}

// Concurrent writers of one target never share a temporary file: every reader sees one complete
// content, the last rename wins and no temporary is left.
TEST_F(AtomicFileTest, ConcurrentWritersOfOneTargetNeverMixTheirBytes) {
  const fs::path target = dir_ / "shared.mp3";
  std::vector<std::string> contents;
  // Eight contents of 200000 to 207000 bytes, each of a single letter, so that both a mixture and
  // a shortened file match none of them.
  for (char c = 'a'; c < 'a' + 8; ++c) contents.push_back(std::string(200000 + (c - 'a') * 1000, c));
  // The target must exist before the reader starts, since a missing file would read as empty and
  // count as torn.
  files::writeFileAtomically(target, contents[0]);
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      // A rename during this read does no harm: the open stream keeps reading the file it opened,
      // which is still complete.
      const std::string seen = contentOf(target);
      if (std::find(contents.begin(), contents.end(), seen) == contents.end()) torn++;
    }
  });
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (const std::string& content : contents) {
    writers.emplace_back([&] {
      for (int round = 0; round < 20; ++round) {
        // An exception that left the thread's function would end the whole program, so failures
        // are counted and checked after the join.
        try {
          files::writeFileAtomically(target, content);
        } catch (const files::AtomicWriteError&) {
          failures++;
        }
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  // Set only once the writers are joined, so the reader overlaps all 160 replacements.
  done = true;
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_NE(std::find(contents.begin(), contents.end(), contentOf(target)), contents.end());
  EXPECT_EQ(entries(), std::vector<std::string>{"shared.mp3"});
}

TEST_F(AtomicFileTest, ANameLeftByAWriterThatDiedIsSkippedAndKept) {
  const fs::path target = dir_ / "settings.json";
  fs::path next;
  {
    files::AtomicFile probe(target);
    // The next writer's name differs only in its trailing number.
    const std::string name = probe.temporaryPath().filename().string();
    // Searching from the end steps over dashes in the target's own name. A name ending in
    // "123-4.partial" gives the number 4, and the planted file gets "123-5.partial".
    const std::size_t dash = name.rfind('-');
    const std::size_t dot = name.rfind(".partial");
    next = dir_ / (name.substr(0, dash + 1) + std::to_string(std::stoull(name.substr(dash + 1, dot - dash - 1)) + 1) +
                   ".partial");
  }
  // Planted after the probe is gone, at the name the next writer would try first.
  std::ofstream(next) << "half of an old";
  files::writeFileAtomically(target, "complete");
  EXPECT_EQ(contentOf(target), "complete");
  EXPECT_EQ(contentOf(next), "half of an old");
}

// A symbolic link or a hard link left at the names the next writers take is stepped over: the files
// they lead to keep their bytes, and the target gets exactly the new ones.
TEST_F(AtomicFileTest, LinksAtTheTemporaryNamesAreNeverWrittenThrough) {
  const fs::path target = dir_ / "track.anlz";
  const fs::path victim = dir_ / "victim.bin";
  std::ofstream(victim) << "not yours";
  std::string stem;
  std::uint64_t number = 0;
  {
    files::AtomicFile probe(target);
    const std::string name = probe.temporaryPath().filename().string();
    // The probe's name is split into the part up to the last dash and the number after it, from
    // which nameAfter builds the names that follow.
    const std::size_t dash = name.rfind('-');
    stem = name.substr(0, dash + 1);
    number = std::stoull(name.substr(dash + 1, name.rfind(".partial") - dash - 1));
  }
  const auto nameAfter = [&](std::uint64_t step) { return dir_ / (stem + std::to_string(number + step) + ".partial"); };
  // Both kinds at each of the next names, in both orders, for writers that use one name each.
  for (std::uint64_t step = 1; step <= 8; ++step) {
    // Odd steps get symbolic links and even steps hard links, so consecutive writers meet both
    // kinds.
    if (step % 2 == 1) {
      fs::create_symlink(victim, nameAfter(step));
    } else {
      fs::create_hard_link(victim, nameAfter(step));
    }
  }
  for (const std::string_view bytes : {"first complete", "second complete"}) {
    files::writeFileAtomically(target, bytes);
    EXPECT_EQ(contentOf(target), bytes);
    // symlink_status does not follow links, so a link moved onto the target would be noticed even
    // if its content were right.
    EXPECT_EQ(fs::symlink_status(target).type(), fs::file_type::regular);
  }
  {
    files::AtomicFile streamed(target);
    std::fputs("streamed", streamed.stream());
    streamed.commit();
  }
  EXPECT_EQ(contentOf(target), "streamed");
  EXPECT_EQ(contentOf(victim), "not yours");
  // The victim's own name plus the four hard links at steps 2, 4, 6 and 8: none was removed or
  // moved away.
  EXPECT_EQ(fs::hard_link_count(victim), 5u);
  for (std::uint64_t step = 1; step <= 8; step += 2) EXPECT_TRUE(fs::is_symlink(nameAfter(step))) << step;
}

// Files that hold secrets are created with their own permissions, never wider for a moment.
TEST_F(AtomicFileTest, ATemporaryFileIsCreatedWithThePermissionsAskedFor) {
  const fs::path target = dir_ / "token.txt";
  files::AtomicFile file(target, fs::perms::owner_read | fs::perms::owner_write);
  // Checked before the first write, so the file is already narrow while it is empty.
  EXPECT_EQ(fs::status(file.temporaryPath()).permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write);
  file.write(std::string_view("secret"));
  file.commit();
  // A rename keeps the file's mode, so the target ends up with the temporary's permissions.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(contentOf(target), "secret");
}

// Names up to the file system's 255 bytes get temporaries within it, cut between UTF-8 sequences.
TEST_F(AtomicFileTest, TemporaryNamesOfLongTargetsStayWithinTheLimit) {
  std::string cyrillic;
  for (int i = 0; i < 127; ++i) cyrillic += "\xD0\x96";  // 254 bytes
  // The 255-byte name leaves no room for a suffix and the 230-byte one leaves 25 bytes. The
  // leading "x" shifts the two-byte sequences by one, so a cut that falls between sequences in one
  // name would split one in the other.
  const std::string names[] = {std::string(255, 'n'), std::string(230, 'n'), cyrillic, "x" + cyrillic, "short"};
  for (const std::string& name : names) {
    const fs::path target = dir_ / name;
    files::AtomicFile file(target);
    const std::string temporary = file.temporaryPath().filename().string();
    EXPECT_LE(temporary.size(), files::kMaxFileNameBytes) << name.size();
    EXPECT_TRUE(files::isTemporaryFileName(temporary));
    // ".partial" has 8 bytes, so searching back from size - 9 skips its dot and finds the one
    // before the numbers. In "short.12-3.partial", 18 bytes long, the search starts at 9 and finds
    // 5, the length of "short".
    const std::size_t kept = temporary.find('.') == std::string::npos ? 0 : temporary.rfind('.', temporary.size() - 9);
    EXPECT_EQ(name.compare(0, kept, temporary, 0, kept), 0) << "a prefix of the name is kept";
    // A first byte of a sequence has both top bits set: 0xD0 & 0xC0 is 0xC0, while 0x96 gives 0x80
    // and 'n' gives 0x40. With sequences of two bytes, a cut one would end in its first byte.
    EXPECT_NE(static_cast<unsigned char>(temporary[kept - 1]) & 0xC0, 0xC0) << "no sequence cut in half";
    file.write(name);
    file.commit();
    EXPECT_EQ(contentOf(target), name);
  }
  EXPECT_EQ(entries().size(), std::size(names));
}

TEST_F(AtomicFileTest, FailuresNameTheirStepAndLeaveNothingBehind) {
  EXPECT_EQ(stepOfFailure(dir_ / "missing" / "ANLZ0000.EXT", "x"), files::AtomicWriteStep::Create);
  // A name past the limit: its temporary fits, the move onto it cannot.
  EXPECT_EQ(stepOfFailure(dir_ / std::string(256, 'n'), "x"), files::AtomicWriteStep::Move);
  // The byte 0xFF occurs in no UTF-8 text. The escape ends before the "n", which is not a
  // hexadecimal digit.
  EXPECT_EQ(stepOfFailure(dir_ / "bad\xFFname", "x"), files::AtomicWriteStep::Create);
  fs::create_directories(dir_ / "taken" / "inside");
  // A directory stands at the target, and a regular file cannot be renamed over it.
  EXPECT_EQ(stepOfFailure(dir_ / "taken", "x"), files::AtomicWriteStep::Move);
  EXPECT_EQ(entries(), std::vector<std::string>{"taken"});
  // A move of the caller's that fails counts the same.
  files::AtomicFile file(dir_ / "moved-elsewhere");
  try {
    // The replacement move reports failure as a move must: it sets the error and returns false.
    file.commit([](const fs::path&, const fs::path&, std::error_code& error) {
      error = std::make_error_code(std::errc::device_or_resource_busy);
      return false;
    });
    ADD_FAILURE() << "no error";
  } catch (const files::AtomicWriteError& error) {
    EXPECT_EQ(error.step(), files::AtomicWriteStep::Move);
    EXPECT_EQ(error.code(), std::errc::device_or_resource_busy);
  }
  // The AtomicFile is still alive here, so its temporary was removed by the failing commit and not
  // by the destructor.
  EXPECT_EQ(entries(), std::vector<std::string>{"taken"});
}

// A write that the file system refuses half way (as on a full disk) keeps the old target.
TEST_F(AtomicFileTest, AShortWriteKeepsTheOldTarget) {
  const fs::path target = dir_ / "track.mp3";
  files::writeFileAtomically(target, "the audio");
  // The size limit and the ignored signal apply to a whole process, so a child takes them and the
  // test's own process stays as it was.
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // By default this signal kills a process that exceeds the limit; ignored, it lets the write
    // fail with an error instead.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{65536, 65536};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The content is 1048576 bytes, 16 times the limit. The exit code carries the result: 0 for a
    // Write failure, 2 for another step, 1 for no error. _exit keeps the child from running the
    // rest of the test program.
    try {
      files::writeFileAtomically(target, std::string(1 << 20, 'z'));
    } catch (const files::AtomicWriteError& error) {
      ::_exit(error.step() == files::AtomicWriteStep::Write ? 0 : 2);
    }
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal stops the test here, before its exit code is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(contentOf(target), "the audio");
  EXPECT_EQ(entries(), std::vector<std::string>{"track.mp3"});
}

// Whether another open of the file at the path could take its lock now.
bool lockableByAnother(const fs::path& path) {
  // flock locks belong to an open file description, so a separate open competes with the writer's
  // lock even within one process.
  const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return false;
  // Without LOCK_NB the call would wait for the holder, which here is the caller's own process.
  const bool locked = ::flock(file, LOCK_EX | LOCK_NB) == 0;
  ::close(file);
  return locked;
}

TEST_F(AtomicFileTest, AWriterHoldsItsTemporaryLockedUntilItsMoveOrDiscard) {
  const fs::path target = dir_ / "track.wav";
  {
    files::AtomicFile file(target);
    EXPECT_GE(file.descriptor(), 0);
    file.write("audio");
    EXPECT_FALSE(lockableByAnother(file.temporaryPath()));
    file.finish();
    // finish closes the stream's duplicate descriptor, but the temporary's own still holds the
    // lock.
    EXPECT_FALSE(lockableByAnother(file.temporaryPath())) << "a finished file waits for its move";
    file.commit();
    EXPECT_EQ(file.descriptor(), -1);
    // The target is now the very file that was locked, so this shows that commit let the lock go.
    EXPECT_TRUE(lockableByAnother(target));
  }
  files::AtomicFile first(target);
  files::AtomicFile moved(std::move(first));
  const fs::path temporary = moved.temporaryPath();
  EXPECT_FALSE(lockableByAnother(temporary)) << "a moved object keeps the lock";
  moved.discard();
  EXPECT_EQ(entries(), std::vector<std::string>{"track.wav"});
}

// Only what a writer that died left behind goes: its regular file, at a temporary name of this
// target, that nobody holds.
TEST_F(AtomicFileTest, AbandonedTemporariesOfTheTargetAreRemovedAndNothingElse) {
  const fs::path target = dir_ / "track.mp3";
  std::ofstream(target) << "audio";
  const fs::path victim = dir_ / "victim.bin";
  std::ofstream(victim) << "not yours";
  // Regular files with well-formed names and no lock on them: these two are the ones that must go.
  for (const char* name : {"track.mp3.999999-0.partial", "track.mp3.1-70.partial"}) std::ofstream(dir_ / name) << "half";
  files::AtomicFile living(target);
  const fs::path heldElsewhere = dir_ / "track.mp3.4242-1.partial";
  std::ofstream(heldElsewhere) << "another process's";
  // A separate descriptor stands in for the other process. The file's name alone looks abandoned;
  // only the lock tells that it is not.
  const int held = ::open(heldElsewhere.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  // Each name misses the pattern in one way: another target, no numbers, a letter in place of a
  // number, or extra text in front.
  for (const char* name : {"other.mp3.5-5.partial", "track.mp3.partial", "track.mp3.5-x.partial", "xtrack.mp3.5-5.partial"}) {
    std::ofstream(dir_ / name) << "not of this target";
  }
  // These three names do fit the target, but a symbolic link, a file with a second hard link and a
  // directory must all stay.
  fs::create_symlink(victim, dir_ / "track.mp3.6-6.partial");
  fs::create_hard_link(victim, dir_ / "track.mp3.7-7.partial");
  fs::create_directory(dir_ / "track.mp3.8-8.partial");

  // 250 bytes leave 5 for a suffix, fewer than ".partial" needs, so the temporary carries a
  // shortened name that the removal has to recognise as this target's.
  const std::string longName(250, 'n');
  fs::path cut;
  {
    files::AtomicFile probe(dir_ / longName);
    cut = probe.temporaryPath();
  }
  // The probe removed its file at the end of the block; this puts an unlocked one back at the same
  // name.
  std::ofstream(cut) << "half of a long one";

  files::removeAbandonedTemporaries(target);
  files::removeAbandonedTemporaries(dir_ / longName);
  std::vector<std::string> expected = {"other.mp3.5-5.partial", "track.mp3", "track.mp3.4242-1.partial",
                                       "track.mp3.5-x.partial", "track.mp3.6-6.partial", "track.mp3.7-7.partial",
                                       "track.mp3.8-8.partial", "track.mp3.partial", living.temporaryPath().filename().string(),
                                       "victim.bin", "xtrack.mp3.5-5.partial"};
  // The living temporary's name is known only at run time, so the list is sorted here to match
  // entries().
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries(), expected);
  EXPECT_EQ(contentOf(victim), "not yours");
  ::close(held);
  living.commit();
  // Nothing was written to living, so its commit replaces "audio" with an empty file, which also
  // shows that the removal left its temporary in place.
  EXPECT_EQ(contentOf(target), "");
}

// A name counts when it ends in a dot, digits, a dash, digits and ".partial". Nothing need stand
// before that dot, as ".123-45.partial" shows, and nothing may follow the ending.
TEST(AtomicFileNames, RecognisesOnlyItsOwnTemporaryNames) {
  const std::pair<std::string_view, bool> cases[] = {
      {"a.json.123-0.partial", true},   {".123-45.partial", true},       {"ANLZ0000.DAT.1-2.partial", true},
      {"a.json.partial", false},        {"a.json.123.partial", false},   {"a.json.12x-3.partial", false},
      {"a.json.123-.partial", false},   {"a.json.-3.partial", false},    {"a.json.123-4.partial.x", false},
      {"a.44100.frames", false},        {"partial", false},               {".partial", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(files::isTemporaryFileName(name), expected) << name;
}

}  // namespace
