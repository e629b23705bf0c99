/*
 * Exercises the local-file functions on real files, links, folders, FIFOs and devices, checking
 * what they return and the errno or exception that tells of a refusal. The tests share a fixture
 * that gives each of them an empty folder and removes it afterwards, so a test builds the entries
 * it needs itself. The table of FIFO and device opens runs on a second thread, so an open that
 * waits shows as a failure and not as a hang. Successful opens are also checked for the flags left
 * on their descriptors.
 */
#include "common/long-paths/local_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <future>
#include <string>
#include <system_error>
#include <utility>

namespace tessaro::paths {
namespace {

namespace fs = std::filesystem;

class LocalFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder.
    // Tests within one process reuse the name, which works because TearDown removes the folder
    // between them.
    root_ = fs::temp_directory_path() / ("long_paths_" + std::to_string(::getpid()));
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Makes the parent folders first, since an output stream creates a file but no folder. The
  // temporary stream is destroyed at the end of its statement, so the content is flushed before
  // the path is returned.
  std::string write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  fs::path root_;
};

TEST_F(LocalFileTest, OpensLongUtf8PathsCloseOnExec) {
  // Each round adds a slash and a 46-byte name (6 bytes for the accented start, 40 of x), so the
  // whole path passes 400 bytes while each added name stays well under the usual 255-byte limit
  // for one.
  fs::path path = root_;
  while (path.string().size() < 400) path /= "d\xC3\xA9pt-" + std::string(40, 'x');
  const std::string file = write(path / "t.bin", "payload");
  ASSERT_GE(file.size(), 400u);

  UniqueFile stream(openFile(file, "rb"));
  ASSERT_NE(stream, nullptr);
  char buffer[16] = {};
  EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, stream.get()), 7u);
  EXPECT_STREQ(buffer, "payload");
  EXPECT_TRUE(::fcntl(::fileno(stream.get()), F_GETFD) & FD_CLOEXEC);

  const int descriptor = openDescriptor(file, FileAccess::ReadWrite);
  ASSERT_GE(descriptor, 0);
  EXPECT_TRUE(::fcntl(descriptor, F_GETFD) & FD_CLOEXEC);
  ::close(descriptor);
}

TEST_F(LocalFileTest, MissingAndEmptyPathsGiveNoStream) {
  EXPECT_EQ(openFile((root_ / "missing").string(), "rb"), nullptr);
  EXPECT_EQ(openFile("", "rb"), nullptr);
  EXPECT_EQ(openDescriptor((root_ / "missing").string(), FileAccess::ReadOnly), -1);
}

TEST_F(LocalFileTest, RefusesNulAndMalformedUtf8InsteadOfOpeningAnotherFile) {
  const std::string real = write(root_ / "real", "x");
  // The length is given because a plain literal would end at its NUL. C functions would stop there
  // too and see just the name of the existing file, so an unchecked path would open it.
  const std::string withNul = real + std::string("\0.mp3", 5);
  try {
    openFile(withNul, "rb");
    FAIL() << "a path with a NUL byte was opened";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::error_code(EINVAL, std::generic_category()));
  }
  try {
    openDescriptor(real + "\xC3", FileAccess::ReadOnly);
    FAIL() << "malformed UTF-8 was opened";
  } catch (const std::system_error& error) {
    // Error codes are equal only when their categories are too, so this pins the system category
    // here and the generic one for the NUL byte above.
    EXPECT_EQ(error.code(), std::error_code(EILSEQ, std::system_category()));
  }
  EXPECT_THROW(localPath("\xFF"), std::system_error);
  EXPECT_EQ(localPath(real), fs::path(real));
}

TEST_F(LocalFileTest, TellsRegularFilesFromFoldersPipesAndDevices) {
  const std::string file = write(root_ / "a.mp3", "x");
  const fs::path pipe = root_ / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  fs::create_symlink(file, root_ / "link.mp3");
  fs::create_symlink(pipe, root_ / "link-to-pipe");
  // Links are judged by what they lead to. A path below a regular file and a malformed one both
  // count as missing, so the query gives a kind where opening malformed text throws.
  const std::pair<std::string, FileKind> cases[] = {
      {file, FileKind::Regular},
      {(root_ / "link.mp3").string(), FileKind::Regular},
      {root_.string(), FileKind::Directory},
      {pipe.string(), FileKind::Other},
      {(root_ / "link-to-pipe").string(), FileKind::Other},
      {"/dev/null", FileKind::Other},
      {(root_ / "missing").string(), FileKind::Missing},
      {(root_ / "a.mp3" / "below-a-file").string(), FileKind::Missing},
      {"bad\xFF", FileKind::Missing},
  };
  for (const auto& [path, kind] : cases) EXPECT_EQ(fileKindOf(path), kind) << path;
}

// Runs an open that must not block; an open that blocks anyway is released by opening the FIFO's
// other end, so the test fails instead of hanging. Gives the open's result and errno.
std::pair<int, int> openWithoutWaiting(const std::function<int()>& open, const fs::path& fifo) {
  // The launch policy forces a real thread; a deferred task would run only inside get() and the
  // timeout could not catch it.
  std::future<std::pair<int, int>> opened = std::async(std::launch::async, [&] {
    const int result = open();
    // errno belongs to the thread, so it is read here, straight after the open, and carried back
    // with the result.
    return std::pair<int, int>(result, result < 0 ? errno : 0);
  });
  if (opened.wait_for(std::chrono::seconds(2)) == std::future_status::ready) return opened.get();
  // On Linux, opening a FIFO for both reading and writing does not wait and supplies both ends, so
  // it releases a blocked reader as well as a blocked writer. It must come before get(), which
  // would otherwise wait for good.
  const int otherEnd = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  const std::pair<int, int> released = opened.get();
  if (released.first >= 0) ::close(released.first);
  ::close(otherEnd);
  ADD_FAILURE() << "the open blocked";
  return {-1, 0};
}

TEST_F(LocalFileTest, OpensOnlyRegularFilesAndNeverBlocksOnAFifoOrDevice) {
  const std::string file = write(root_ / "a.wav", "RIFF");
  const fs::path fifo = root_ / "fifo.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(fifo, root_ / "link-to-fifo.wav");
  struct Case {
    std::string path;
    const char* mode;  // for openFile; null for openDescriptor
    FileAccess access;
    int error;  // 0 when the open succeeds
  };
  // Order matters for one path only: the last cases reuse a.wav, which has to exist for "wbx" to
  // give EEXIST. Writing to a FIFO without a reader gives ENXIO from the non-blocking open itself,
  // while "r+b" needs no peer and is refused for the file's type with EINVAL.
  const Case cases[] = {
      {fifo.string(), "rb", FileAccess::ReadOnly, EINVAL},
      {fifo.string(), nullptr, FileAccess::ReadOnly, EINVAL},
      {fifo.string(), nullptr, FileAccess::ReadWrite, EINVAL},
      {(root_ / "link-to-fifo.wav").string(), nullptr, FileAccess::ReadOnly, EINVAL},
      {fifo.string(), "wb", FileAccess::ReadOnly, ENXIO},
      {fifo.string(), "r+b", FileAccess::ReadOnly, EINVAL},
      {"/dev/null", "rb", FileAccess::ReadOnly, EINVAL},
      {"/dev/zero", nullptr, FileAccess::ReadOnly, EINVAL},
      {"/dev/null", "wb", FileAccess::ReadOnly, EINVAL},
      {root_.string(), "rb", FileAccess::ReadOnly, EISDIR},
      {root_.string(), nullptr, FileAccess::ReadOnly, EISDIR},
      {file, "rb", FileAccess::ReadOnly, 0},
      {file, "r+b", FileAccess::ReadOnly, 0},
      {file, nullptr, FileAccess::ReadWrite, 0},
      {(root_ / "new.wav").string(), "wbx", FileAccess::ReadOnly, 0},
      {file, "wbx", FileAccess::ReadOnly, EEXIST},
      {file, "qb", FileAccess::ReadOnly, EINVAL},
  };
  for (const Case& tried : cases) {
    std::FILE* stream = nullptr;
    const auto [descriptor, error] = openWithoutWaiting(
        [&] {
          if (tried.mode == nullptr) return openDescriptor(tried.path, tried.access);
          // Set on the other thread but read only after get() has returned, which orders the two
          // accesses.
          stream = openFile(tried.path, tried.mode);
          return stream == nullptr ? -1 : ::fileno(stream);
        },
        fifo);
    const std::string label = tried.path + " " + (tried.mode == nullptr ? "descriptor" : tried.mode);
    EXPECT_EQ(error, tried.error) << label;
    EXPECT_EQ(descriptor >= 0, tried.error == 0) << label;
    if (descriptor < 0) continue;
    // Once open, the descriptor blocks as usual and stays close-on-exec.
    EXPECT_EQ(::fcntl(descriptor, F_GETFL) & O_NONBLOCK, 0) << label;
    EXPECT_TRUE(::fcntl(descriptor, F_GETFD) & FD_CLOEXEC) << label;
    // The stream owns the descriptor that fileno lent, so exactly one of the two closes runs;
    // doing both would close the number twice.
    if (stream != nullptr) {
      std::fclose(stream);
    } else {
      closeDescriptor(descriptor);
    }
  }
}

// A new file is made only where the name is free: nothing standing there is opened, followed or
// truncated, whether it is a file, another name of one, a link to one, a dangling link or a pipe.
TEST_F(LocalFileTest, CreatingANewFileNeverOpensOrFollowsWhatIsAtTheName) {
  const std::string victim = write(root_ / "victim.wav", "keep");
  fs::create_symlink(victim, root_ / "symlink.wav");
  // The target does not exist: a creating open that followed the link would make nowhere.wav,
  // which is checked for at the end.
  fs::create_symlink(root_ / "nowhere.wav", root_ / "dangling.wav");
  fs::create_hard_link(victim, root_ / "hardlink.wav");
  ASSERT_EQ(::mkfifo((root_ / "fifo.wav").c_str(), 0600), 0);
  for (const char* name : {"victim.wav", "symlink.wav", "dangling.wav", "hardlink.wav", "fifo.wav"}) {
    const std::string path = (root_ / name).string();
    // Cleared before each call, since the EEXIST left by the previous one would otherwise satisfy
    // the check for a call that set nothing.
    errno = 0;
    EXPECT_EQ(createDescriptor(path), -1) << name;
    EXPECT_EQ(errno, EEXIST) << name;
    errno = 0;
    EXPECT_EQ(createFile(path), nullptr) << name;
    EXPECT_EQ(errno, EEXIST) << name;
    errno = 0;
    EXPECT_EQ(openFile(path, "wbx"), nullptr) << name;
    EXPECT_EQ(errno, EEXIST) << name;
  }
  std::ifstream kept(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
  EXPECT_FALSE(fs::exists(root_ / "nowhere.wav"));

  // With mask 022 a file asked for with 0666 would come out as 0644, so finding 0600 shows that
  // the requested permissions were applied. The mask belongs to the whole process and is put back
  // at once.
  const ::mode_t mask = ::umask(022);
  const int descriptor = createDescriptor((root_ / "private.txt").string(), fs::perms::owner_read | fs::perms::owner_write);
  ::umask(mask);
  ASSERT_GE(descriptor, 0);
  EXPECT_TRUE(::fcntl(descriptor, F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(::write(descriptor, "x", 1), 1);
  closeDescriptor(descriptor);
  struct stat status {};
  ASSERT_EQ(::stat((root_ / "private.txt").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  UniqueFile stream(createFile((root_ / "new.txt").string()));
  ASSERT_NE(stream, nullptr);
  EXPECT_GE(std::fputs("new", stream.get()), 0);
  EXPECT_THROW(createDescriptor((root_ / "bad\xC3.txt").string()), std::system_error);
}

// With a writer present, even a plain blocking open for reading would succeed at once, so the
// refusal has to come from the check of the file's type.
TEST_F(LocalFileTest, AFifoWithAWriterIsRefusedToo) {
  const fs::path fifo = root_ / "fifo.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  errno = 0;
  EXPECT_EQ(openFile(fifo.string(), "rb"), nullptr);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(openDescriptor(fifo.string(), FileAccess::ReadOnly), -1);
  ::close(writer);
}

TEST_F(LocalFileTest, WriteModesCreateTruncateAndAppendAsFopenDoes) {
  const std::string file = write(root_ / "out.txt", "previous");
  UniqueFile truncated(openFile(file, "wb"));
  ASSERT_NE(truncated, nullptr);
  std::fputs("one", truncated.get());
  // Closes the stream before the next open: the text may still sit in its buffer until then, and
  // the append has to land after it.
  truncated.reset();
  UniqueFile appended(openFile(file, "ab"));
  ASSERT_NE(appended, nullptr);
  std::fputs("two", appended.get());
  appended.reset();
  UniqueFile both(openFile(file, "r+b"));
  ASSERT_NE(both, nullptr);
  char buffer[16] = {};
  // Six bytes prove both modes: had "wb" kept the old eight, "one" would have overwritten three of
  // them and the append would have made eleven.
  EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, both.get()), 6u);
  EXPECT_STREQ(buffer, "onetwo");
  EXPECT_EQ(fs::status(root_ / "out.txt").permissions() & fs::perms::owner_write, fs::perms::owner_write);
}

}  // namespace
}  // namespace tessaro::paths
