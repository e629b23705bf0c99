// Rewriting a file in place: the same file with new content, or, when the room for a longer content
// cannot be had, the file as it was.
#include "decode-addon/files/file_rewrite.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

class FileRewriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("file-rewrite-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
    file_ = (folder_ / "track.mp3").string();
    std::ofstream(file_, std::ios::binary) << "0123456789";
  }
  void TearDown() override { fs::remove_all(folder_); }

  static std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  static std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
  }

  fs::path folder_;
  std::string file_;
};

TEST_F(FileRewriteTest, ReplacesTheContentOfTheSameFile) {
  struct stat before {};
  ASSERT_EQ(::stat(file_.c_str(), &before), 0);
  const std::string longer(100000, 'L');
  const std::string source = (folder_ / "encoded.wav").string();
  std::ofstream(source, std::ios::binary) << std::string(3 * 1048576 + 5, 'S');
  for (const std::string& content : {std::string("short"), longer, std::string()}) {
    FileRewrite file(file_);
    EXPECT_EQ(file.size(), contentOf(file_).size());
    std::vector<std::uint8_t> read(file.size());
    file.read(read);
    EXPECT_EQ(std::string(read.begin(), read.end()), contentOf(file_));
    file.replace(bytesOf(content));
    EXPECT_EQ(contentOf(file_), content);
  }
  FileRewrite(file_).replaceWithFile(source);
  EXPECT_EQ(contentOf(file_), contentOf(source));
  struct stat after {};
  ASSERT_EQ(::stat(file_.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);

  std::vector<std::uint8_t> tooMany(contentOf(file_).size() + 1);
  EXPECT_THROW(FileRewrite(file_).read(tooMany), std::system_error);
  for (const std::string& refused : {folder_.string(), (folder_ / "missing").string()}) {
    EXPECT_THROW(FileRewrite file(refused), std::system_error) << refused;
  }
}

// A child whose files may not grow past 64 KiB stands in for a full disk.
TEST_F(FileRewriteTest, ALongerContentThatFindsNoRoomLeavesTheFileAsItWas) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{65536, 65536};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const std::string longer(200000, 'L');
    const std::string previous = "0123456789";
    try {
      FileRewrite(file_).replace(bytesOf(longer), bytesOf(previous));
    } catch (const std::system_error& error) {
      ::_exit(error.code() == std::errc::file_too_large ? 0 : 2);
    }
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(contentOf(file_), "0123456789");
}

}  // namespace
