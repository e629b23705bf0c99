// Reading whole files, and writing sets of files under temporary names.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>

#include "common/atomic-file/atomic_file.h"
#include "rekordbox-addon/files/file_access_error.h"
#include "rekordbox-addon/files/file_set_writer.h"
#include "rekordbox-addon/files/read_whole_file.h"

namespace tessaro::exporter::rekordbox {
namespace {

namespace fs = std::filesystem;

// Exercises readWholeFile and FileSetWriter on real files, in a folder that the fixture creates
// for each test and removes afterwards. The writer tests follow one sequence: write puts bytes
// under a temporary name beside the target, commit renames them into place, and a writer that ends
// without a commit takes its temporary files with it. Directory listings taken between these steps
// show which files exist at each point. Failures are compared by their full message, which
// messageOf takes from the FileAccessError.
class FileIo : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("rekordbox-files-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run may have left under the same name, since several tests
    // compare the complete listing of the folder.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string pathOf(const std::string& name) const { return (folder_ / name).string(); }

  // A missing file reads as an empty string too, so tests that care about the difference also ask
  // fs::exists.
  static std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The stream is a temporary and closes at the end of the statement, so the bytes are in the file
  // before the next call.
  static void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

  std::vector<std::string> namesInFolder() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order; sorting makes the listings comparable and puts a
    // target before its own temporary file, whose name is longer.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path folder_;
};

// Catches FileAccessError alone; another exception type passes through and fails the test.
std::string messageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const FileAccessError& error) {
    return error.what();
  }
  return "no error";
}

TEST_F(FileIo, ReadsWholeFilesAndNamesTheOnesItCannot) {
  // The explicit length keeps the zero bytes, at which a plain literal would end.
  put(pathOf("a.DAT"), std::string("PMAI\0\0\0\x1c", 8));
  EXPECT_EQ(readWholeFile(pathOf("a.DAT")), (Bytes{'P', 'M', 'A', 'I', 0, 0, 0, 0x1C}));
  put(pathOf("empty"), "");
  EXPECT_TRUE(readWholeFile(pathOf("empty")).empty());

  EXPECT_EQ(messageOf([&] { readWholeFile(pathOf("missing")); }), "cannot open " + pathOf("missing"));
  // A zero byte or text that is not UTF-8 names no file: such paths are never opened.
  put(pathOf("a"), "x");
  // File "a" exists, so a path cut at its zero byte would open it and yield "no error". The
  // expected message ends at "a" because what() returns a C string.
  EXPECT_EQ(messageOf([&] { readWholeFile(pathOf("a") + std::string("\0b", 2)); }), "cannot open " + pathOf("a"));
  EXPECT_EQ(messageOf([&] { readWholeFile("\xFF.DAT"); }), "cannot open \xFF.DAT");
  EXPECT_EQ(messageOf([&] { readWholeFile(folder_.string()); }), folder_.string() + " is not a file");
}

TEST_F(FileIo, RefusesFilesTooLargeToReadWithoutReadingThem) {
  const std::string huge = pathOf("huge.EXT");
  put(huge, "");
  // The size is 3 GiB, 3221225472 bytes; the wide type is needed because the shift would overflow
  // a 32-bit int.
  fs::resize_file(huge, std::uintmax_t{3} << 30);  // sparse: nothing is stored
  EXPECT_EQ(messageOf([&] { readWholeFile(huge); }), huge + " is too large to read");
}

TEST_F(FileIo, WritesUnderTemporaryNamesAndRenamesOnCommit) {
  const std::string dat = pathOf("ANLZ0000.DAT");
  const std::string ext = pathOf("ANLZ0000.EXT");
  put(dat, "old");
  FileSetWriter writer;
  writer.write(dat, Bytes{'n', 'e', 'w'});
  writer.write(ext, Bytes{});
  EXPECT_EQ(contentOf(dat), "old");
  EXPECT_FALSE(fs::exists(ext));
  const std::vector<std::string> names = namesInFolder();
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], "ANLZ0000.DAT");
  for (const std::string& temporary : {names[1], names[2]}) EXPECT_TRUE(files::isTemporaryFileName(temporary)) << temporary;
  // The temporary name is the target's full path plus a suffix, so both are in one folder and the
  // commit is a rename within it.
  EXPECT_EQ(names[1].rfind("ANLZ0000.DAT.", 0), 0u);
  EXPECT_EQ(contentOf(pathOf(names[1])), "new");
  writer.commit();
  EXPECT_EQ(contentOf(dat), "new");
  EXPECT_TRUE(fs::exists(ext));
  EXPECT_EQ(namesInFolder(), (std::vector<std::string>{"ANLZ0000.DAT", "ANLZ0000.EXT"}));
}

// Links at the temporary names of the next set (symbolic and hard, to a file of another device
// export) are passed over: the file they lead to keeps its bytes, and each target gets its own.
TEST_F(FileIo, ALinkAtATemporaryNameIsNeverWrittenThrough) {
  const std::string names[] = {"ANLZ0000.DAT", "ANLZ0000.EXT", "ANLZ0000.2EX"};
  std::string stem;
  std::uint64_t number = 0;
  {
    // An uncommitted writer reveals the current naming scheme; its temporary file is the sole
    // entry in the folder, so front() finds it.
    FileSetWriter probe;
    probe.write(pathOf(names[0]), Bytes{'p'});
    const std::string temporary = namesInFolder().front();
    const std::size_t dash = temporary.rfind('-');
    // Keeps the text after ".DAT." up to and including the dash, and the next line reads the
    // digits after it. For "ANLZ0000.DAT.x-7.partial" the stem is "x-" and the number 7.
    stem = temporary.substr(temporary.find(".DAT.") + 5, dash - temporary.find(".DAT.") - 4);
    number = std::stoull(temporary.substr(dash + 1, temporary.rfind(".partial") - dash - 1));
  }
  const std::string victim = pathOf("victim.DAT");
  put(victim, "another track's analysis");
  for (const std::string& name : names) {
    // Occupies the next six numbers for each of the three names: odd steps get symbolic links,
    // even steps hard links.
    for (std::uint64_t step = 1; step <= 6; ++step) {
      const fs::path link = folder_ / (name + "." + stem + std::to_string(number + step) + ".partial");
      if (step % 2 == 1) {
        fs::create_symlink(victim, link);
      } else {
        fs::create_hard_link(victim, link);
      }
    }
  }
  FileSetWriter writer;
  for (const std::string& name : names) writer.write(pathOf(name), Bytes(name.begin(), name.end()));
  writer.commit();
  for (const std::string& name : names) {
    EXPECT_EQ(contentOf(pathOf(name)), name);
    // symlink_status does not follow links, so a symbolic link left at the target would show up
    // here.
    EXPECT_EQ(fs::symlink_status(pathOf(name)).type(), fs::file_type::regular) << name;
    EXPECT_EQ(fs::hard_link_count(pathOf(name)), 1u) << name;
  }
  EXPECT_EQ(contentOf(victim), "another track's analysis");
  // The file's own name plus three hard links for each of three names makes 10, so the planted
  // hard links were not removed either.
  EXPECT_EQ(fs::hard_link_count(victim), 10u);
}

TEST_F(FileIo, AFailedWriteLeavesEveryTargetUntouched) {
  const std::string dat = pathOf("ANLZ0000.DAT");
  const std::string unwritable = pathOf("missing-folder/ANLZ0000.2EX");
  put(dat, "old");
  {
    // The inner scope destroys the writer before the folder is listed; that is what removes the
    // two temporary files already written.
    FileSetWriter writer;
    writer.write(dat, Bytes{'n', 'e', 'w'});
    writer.write(pathOf("ANLZ0000.EXT"), Bytes{'x'});
    EXPECT_EQ(messageOf([&] { writer.write(unwritable, Bytes{'y'}); }), "cannot write " + unwritable);
  }
  EXPECT_EQ(contentOf(dat), "old");
  EXPECT_EQ(namesInFolder(), (std::vector<std::string>{"ANLZ0000.DAT"}));
}

TEST_F(FileIo, AFailedRenameIsReportedWithItsFileAndKeepsEarlierOnes) {
  const std::string dat = pathOf("ANLZ0000.DAT");
  const std::string ext = pathOf("ANLZ0000.EXT");
  fs::create_directories(folder_ / "ANLZ0000.EXT" / "occupied");  // a folder cannot be replaced by a file
  {
    FileSetWriter writer;
    writer.write(dat, Bytes{'d'});
    writer.write(ext, Bytes{'e'});
    const std::string message = messageOf([&] { writer.commit(); });
    // The middle of the temporary name varies, so the message is matched at its start and its end.
    EXPECT_EQ(message.rfind("cannot rename " + ext + ".", 0), 0u) << message;
    EXPECT_TRUE(message.ends_with(".partial to " + ext)) << message;
  }
  // Files are renamed in the order they were written: DAT was already in place when EXT failed,
  // and it is not rolled back.
  EXPECT_EQ(contentOf(dat), "d");
  EXPECT_TRUE(fs::is_directory(ext));
  EXPECT_EQ(namesInFolder(), (std::vector<std::string>{"ANLZ0000.DAT", "ANLZ0000.EXT"}));
}

TEST_F(FileIo, AShortWriteIsReportedAndLeavesNothing) {
  // A child whose files may not grow past 64 KiB stands in for a full stick: the bytes are refused
  // once they are written or flushed.
  const std::string target = pathOf("ANLZ0000.DAT");
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // By default this signal ends the process at the size limit; when it is ignored, the write
    // fails with an error that the writer can report.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{65536, 65536};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The child leaves through _exit, which runs no destructors, so neither this writer nor the
    // fixture cleans up. The empty folder seen by the parent therefore shows that the failing
    // write removed its own file.
    FileSetWriter writer;
    ::_exit(messageOf([&] { writer.write(target, Bytes(100000, 1)); }) == "short write to " + target ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit status carries the child's result, because a failed expectation there would not reach
  // the parent's test run.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(namesInFolder().empty());
}

}  // namespace
}  // namespace tessaro::exporter::rekordbox
