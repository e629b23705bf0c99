/*
 * Exercises atomic writes, reads, renames, text conversions and error descriptions against the
 * real file system. The fixture gives each test a scratch folder of its own, so a test can assert
 * the complete listing of that folder, which is how forgotten temporary files are noticed.
 * Failures are provoked by Linux means such as /proc, a second file system under /dev/shm and the
 * immutable flag; the tests that need the last two skip themselves where these are not available.
 * Elapsed time tells a rename that fails at once from one that is retried.
 */
#include "engine/core/system/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace core = tessaro::audio_engine::core;
namespace fs = std::filesystem;

namespace {

class Files : public testing::Test {
 protected:
  // The process id and test name keep parallel runs apart. The folder is removed first because a
  // crashed run whose process id is reused would otherwise add entries to the listings.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tso-files-" + std::to_string(getpid()) + "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The flag has to go before remove_all, which cannot delete anything inside an immutable
    // folder and would throw.
    if (!immutable_.empty()) std::system(("chattr -i '" + immutable_.string() + "' 2>/dev/null").c_str());
    fs::remove_all(dir_);
  }
  // Names are sorted because directory_iterator returns entries in no specified order, while the
  // tests compare whole vectors.
  std::vector<std::string> entries(const fs::path& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
  // Stays empty unless a test has set the immutable flag on a folder; TearDown then clears the
  // flag there.
  fs::path immutable_;
};

TEST_F(Files, WritesWholeFilesAndReadsThemBack) {
  // Neither parent folder exists yet, so the write has to create both.
  const fs::path target = dir_ / "new" / "deeper" / "b.wav";
  // The explicit length of 9 (4 + 1 + 4) keeps the bytes after the NUL; a plain literal would stop
  // at "RIFF".
  core::writeFileAtomically(target, std::string("RIFF\0data", 9));
  EXPECT_EQ(core::readFile(target), std::string("RIFF\0data", 9));
  core::writeFileAtomically(target, "replaced");
  EXPECT_EQ(core::readFile(target), "replaced");
  EXPECT_EQ(entries(target.parent_path()), std::vector<std::string>{"b.wav"});  // no temporary left

  core::writeFileAtomically(dir_ / "empty", "");
  EXPECT_TRUE(fs::exists(dir_ / "empty"));
  EXPECT_EQ(fs::file_size(dir_ / "empty"), 0u);
  const std::string large(3 << 20, 'x');
  core::writeFileAtomically(dir_ / "large", large);
  EXPECT_EQ(core::readFile(dir_ / "large"), large);
}

// Each writer has its own letter and its own length, so the first byte of any read tells how long
// the file must be. Writer 2 writes 100002 times 'c'; a 'c' file of another length, or one holding
// a second letter, mixes two writes.
TEST_F(Files, ConcurrentWritersNeverLeaveAMixedOrEmptyTarget) {
  const fs::path target = dir_ / "shared.json";
  std::vector<std::thread> writers;
  std::atomic<int> errors{0};
  for (int w = 0; w < 6; ++w) {
    writers.emplace_back([&, w] {
      const std::string content(100000 + w, static_cast<char>('a' + w));
      for (int i = 0; i < 20; ++i) {
        try {
          core::writeFileAtomically(target, content);
        } catch (...) {
          // An exception leaving a thread function would terminate the whole test program, so
          // failures are counted here and checked after the join.
          errors++;
        }
      }
    });
  }
  std::atomic<bool> done{false};
  // Needs no atomic: only the reader thread changes it, and the test looks at it after joining
  // that thread.
  int badReads = 0;
  std::thread reader([&] {
    while (!done) {
      const std::string seen = core::readFileOrEmpty(target);
      if (seen.empty()) continue;  // not written yet
      const bool uniform = seen.find_first_not_of(seen[0]) == std::string::npos;
      if (!uniform || seen.size() != 100000u + static_cast<unsigned>(seen[0] - 'a')) badReads++;
    }
  });
  for (std::thread& writer : writers) writer.join();
  // Set after the writers are joined, so the reader overlaps all the writes, and before
  // reader.join(), which would otherwise never return.
  done = true;
  reader.join();
  EXPECT_EQ(errors.load(), 0);
  EXPECT_EQ(badReads, 0);
  EXPECT_EQ(entries(dir_), std::vector<std::string>{"shared.json"});
}

TEST_F(Files, AFailedWriteThrowsCannotWriteAndLeavesNothing) {
  // The kernel lets nobody create folders under /proc/self, not even root, so this fails whatever
  // rights the tests run with.
  const fs::path target = "/proc/self/tso-cannot-write/out.json";
  try {
    core::writeFileAtomically(target, "data");
    ADD_FAILURE() << "no error";
  } catch (const fs::filesystem_error& error) {
    EXPECT_EQ(error.code(), std::make_error_code(std::errc::io_error));
    EXPECT_NE(std::string(error.what()).find("cannot write"), std::string::npos);
    // The reported path may be the temporary file's, so just its folder is compared with the
    // target's.
    EXPECT_EQ(error.path1().parent_path(), target.parent_path());
  }
  // A target that is a directory: the data is written, but the move into place fails.
  fs::create_directories(dir_ / "taken" / "inside");
  try {
    core::writeFileAtomically(dir_ / "taken", "data");
    ADD_FAILURE() << "no error";
  } catch (const fs::filesystem_error& error) {
    EXPECT_NE(std::string(error.what()).find("cannot move the file into place"), std::string::npos);
    EXPECT_EQ(error.path2(), dir_ / "taken");
  }
  // The temporary file had already been written when the move failed, so this listing shows that
  // it was cleaned up.
  EXPECT_EQ(entries(dir_), std::vector<std::string>{"taken"});
}

TEST_F(Files, ATemporaryFileLeftByAnEarlierWriterDoesNotFailTheWrite) {
  // A failed write shows the temporary name this thread would use now; the next one differs only in
  // its trailing number. A writer that died after a restart with the same process and thread ids
  // leaves exactly that name behind.
  std::ofstream(dir_ / "plain") << "a file, not a folder";
  fs::path shown;
  try {
    // The parent "plain" is a regular file, so the write must fail, and its error carries the
    // temporary path.
    core::writeFileAtomically(dir_ / "plain" / "x", "data");
    ADD_FAILURE() << "no error";
  } catch (const fs::filesystem_error& error) {
    shown = error.path1();
  }
  // Dropping one character removes the target name "x". With "x.<ids>-5.partial" the rest is
  // ".<ids>-5.partial", the number read is 5, and the stale file becomes
  // "settings.json.<ids>-6.partial". The last dash is searched for, so dashes within the ids do no
  // harm.
  const std::string suffix = shown.filename().string().substr(1);  // ".<ids>-<n>.partial"
  const std::size_t dash = suffix.rfind('-');
  const std::size_t dot = suffix.rfind(".partial");
  ASSERT_NE(dash, std::string::npos);
  ASSERT_NE(dot, std::string::npos);
  const long next = std::stol(suffix.substr(dash + 1, dot - dash - 1)) + 1;
  const fs::path stale = dir_ / ("settings.json" + suffix.substr(0, dash + 1) + std::to_string(next) + ".partial");
  std::ofstream(stale) << "half of an old";

  // Must be the very next write on this thread: another one in between would use up the predicted
  // number, and the stale file would no longer be in the way.
  core::writeFileAtomically(dir_ / "settings.json", "complete");
  EXPECT_EQ(core::readFile(dir_ / "settings.json"), "complete");
  EXPECT_EQ(core::readFile(stale), "half of an old");  // not this writer's file to remove
}

TEST_F(Files, ReadErrors) {
  try {
    core::readFile(dir_ / "missing.txt");
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "cannot read " + (dir_ / "missing.txt").string());
  }
  EXPECT_EQ(core::readFileOrEmpty(dir_ / "missing.txt"), "");
  EXPECT_THROW(core::readFile(dir_), std::runtime_error);  // a directory reads as an error, not as empty
  EXPECT_EQ(core::openFile(dir_ / "missing.txt", "rb"), nullptr);
  // The byte 0xFF never occurs in valid UTF-8. errno is checked straight after this call, before
  // another library call can change it.
  EXPECT_EQ(core::openFile(fs::path(std::string("bad\xff.txt")), "wb"), nullptr);
  EXPECT_EQ(errno, EILSEQ);
}

TEST_F(Files, TextConversionsAreStrict) {
  EXPECT_EQ(core::widen(""), u"");
  // The note lies beyond the 16-bit range, so the expected text holds it as a surrogate pair, two
  // units for four UTF-8 bytes.
  EXPECT_EQ(core::widen("caf\xc3\xa9 \xf0\x9f\x8e\xb5"), u"caf\u00e9 \U0001F3B5");
  EXPECT_THROW(core::widen("bad\xff"), std::system_error);
  // These two bytes are a longer spelling of "/"; a lenient decoder would let a path separator in
  // unnoticed.
  EXPECT_THROW(core::widen("\xc0\xaf"), std::system_error);  // overlong
  EXPECT_EQ(core::pathToUtf8(fs::path("/music/caf\xc3\xa9.flac")), "/music/caf\xc3\xa9.flac");
  EXPECT_EQ(core::pathToUtf8(fs::path()), "");
  EXPECT_THROW(core::pathToUtf8(fs::path(std::string("bad\xfe"))), std::system_error);
  // Both an absolute path of 301 characters and a relative one have to come back unchanged here.
  const fs::path longOne = "/" + std::string(300, 'a');
  EXPECT_EQ(core::longPath(longOne), longOne);
  EXPECT_EQ(core::longPath("relative/x", 248), fs::path("relative/x"));
}

TEST_F(Files, LongPathsWork) {
  fs::path deep = dir_;
  // Twelve folders of 40 characters plus separators add 492 characters, while each single name
  // stays well below the usual limit of 255 bytes.
  for (int i = 0; i < 12; ++i) deep /= std::string(40, static_cast<char>('a' + i));
  const fs::path target = deep / "file.bin";
  ASSERT_GT(target.native().size(), 260u);
  core::writeFileAtomically(target, "deep");
  EXPECT_EQ(core::readFile(target), "deep");
}

TEST_F(Files, StampsChangeWithTheFile) {
  EXPECT_FALSE(core::fileStamp(dir_ / "missing").ok);
  const fs::path file = dir_ / "stamped";
  core::writeFileAtomically(file, "one");
  const core::FileStamp first = core::fileStamp(file);
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.size, 3u);
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Dividing by 1e7 turns the stamp's 100-nanosecond units into seconds, and the subtraction moves
  // its origin to the Unix epoch. Five seconds of tolerance cover slow runs and coarse file times.
  EXPECT_NEAR(static_cast<double>(first.lastWriteTime) / 1e7 - 11644473600.0, static_cast<double>(now), 5.0);
  EXPECT_EQ(core::fileStamp(file), first);
  // The size changes from 3 to 5, so the stamps differ even if both writes get the same file time.
  core::writeFileAtomically(file, "three");
  EXPECT_NE(core::fileStamp(file), first);
  fs::create_symlink(file, dir_ / "link");
  EXPECT_EQ(core::fileStamp(dir_ / "link").size, 5u);  // links are followed
}

TEST_F(Files, RenameReplacesAndFailsFastOnAMissingSource) {
  core::writeFileAtomically(dir_ / "a", "A");
  core::writeFileAtomically(dir_ / "b", "B");
  std::error_code error;
  EXPECT_TRUE(core::renameWithRetry(dir_ / "a", dir_ / "b", error));
  EXPECT_FALSE(error);
  EXPECT_EQ(core::readFile(dir_ / "b"), "A");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(core::renameWithRetry(dir_ / "missing", dir_ / "c", error));
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
  // A missing source cannot be cured by waiting, so it must not go through the quarter second of
  // retries that a refused rename gets.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(20));
}

TEST_F(Files, AMoveFromAnotherFileSystemReplacesWhatStandsAtTheTargetWithoutWritingThroughIt) {
  const fs::path elsewhere = fs::path("/dev/shm") / ("tso-files-" + std::to_string(getpid()));
  std::error_code error;
  fs::create_directories(elsewhere, error);
  struct stat here {}, there {};
  // Different device numbers prove that a plain rename between the two folders cannot work, which
  // forces the copying path. With equal numbers the test would prove nothing.
  if (error || ::stat(dir_.c_str(), &here) != 0 || ::stat(elsewhere.c_str(), &there) != 0 || here.st_dev == there.st_dev) {
    GTEST_SKIP() << "no second file system here";
  }
  // A destructor, because a failed ASSERT returns from the test early and TearDown knows nothing
  // of this second folder.
  struct Cleanup {
    fs::path path;
    ~Cleanup() { fs::remove_all(path); }
  } cleanup{elsewhere};

  const std::string bytes(200000, 'n');
  struct Case {
    const char* what;
    bool link;
  };
  // In both cases, opening the target and overwriting it would change "other" as well. The
  // target's name has to be replaced instead.
  for (const Case& item : {Case{"a link to another file", true}, Case{"a second name of another file", false}}) {
    SCOPED_TRACE(item.what);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const fs::path other = dir_ / "other";
    core::writeFileAtomically(other, "keep");
    const fs::path target = dir_ / "target";
    if (item.link) {
      fs::create_symlink(other, target);
    } else {
      fs::create_hard_link(other, target);
    }
    const fs::path source = elsewhere / "moved";
    core::writeFileAtomically(source, bytes);
    // Gives the source a mode of its own, so that a copy which loses the permissions is noticed
    // below.
    fs::permissions(source, fs::perms(0640));

    ASSERT_TRUE(core::renameWithRetry(source, target, error)) << error.message();
    EXPECT_FALSE(error);
    EXPECT_TRUE(core::readFile(other) == "keep") << "the move wrote through the target into another file";
    EXPECT_FALSE(fs::is_symlink(target));
    // Comparing inside EXPECT_TRUE keeps 200000 bytes out of a failure message.
    EXPECT_TRUE(core::readFile(target) == bytes) << "the target does not hold the moved bytes";
    EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640));
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(entries(dir_), (std::vector<std::string>{"other", "target"}));  // no temporary left
  }

  // A copy that cannot take the target's place keeps the source and leaves nothing beside the target.
  const fs::path source = elsewhere / "kept";
  core::writeFileAtomically(source, "source");
  fs::create_directories(dir_ / "folder");
  EXPECT_FALSE(core::renameWithRetry(source, dir_ / "folder", error));
  EXPECT_EQ(error, std::errc::is_a_directory);
  EXPECT_EQ(core::readFile(source), "source");
  // "other" and "target" are still there from the last pass of the loop.
  EXPECT_EQ(entries(dir_), (std::vector<std::string>{"folder", "other", "target"}));
}

TEST_F(Files, RenameRetriesForAQuarterSecondWhileNotPermitted) {
  const fs::path locked = dir_ / "locked";
  fs::create_directories(locked);
  core::writeFileAtomically(locked / "a", "A");
  if (std::system(("chattr +i '" + locked.string() + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "cannot make a folder immutable here";
  }
  // Recorded as soon as the flag is set, so that TearDown can undo it however the test ends.
  immutable_ = locked;
  std::error_code error;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(core::renameWithRetry(locked / "a", dir_ / "b", error));
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(error, std::errc::operation_not_permitted);
  // The lower bound shows that the rename was retried for the full period; the upper one leaves
  // room for a busy machine yet still catches endless retrying.
  EXPECT_GE(elapsed, std::chrono::milliseconds(250));
  EXPECT_LT(elapsed, std::chrono::milliseconds(600));
}

TEST(DescribeError, PortableConditionsShowTheirCode) {
  EXPECT_EQ(core::describeError(std::error_code(EACCES, std::system_category())), "Permission denied (code: 13)");
  EXPECT_EQ(core::describeError(std::make_error_code(std::errc::io_error)), "Input/output error (code: 5)");
  // An iostream error with value 7 matches no portable condition, so the plain message is
  // expected, without a code.
  const std::error_code custom(7, std::iostream_category());
  EXPECT_EQ(core::describeError(custom), custom.message());
}

}  // namespace
