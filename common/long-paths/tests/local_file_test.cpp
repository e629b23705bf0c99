#include "common/long-paths/local_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>

namespace tessaro::paths {
namespace {

namespace fs = std::filesystem;

class LocalFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("long_paths_" + std::to_string(::getpid()));
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  fs::path root_;
};

TEST_F(LocalFileTest, OpensLongUtf8PathsCloseOnExec) {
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

}  // namespace
}  // namespace tessaro::paths
