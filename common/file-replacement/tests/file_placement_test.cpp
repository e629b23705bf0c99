// Putting a finished temporary file in its target's place, and standing in for an existing file:
// the move is made only while both names still lead where the writer left them, and a file that no
// new one can stand in for is left as it was.
#include "common/file-replacement/file_placement.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "common/file-replacement/stand_in.h"

namespace {

namespace fs = std::filesystem;
namespace files = tessaro::files;

std::string contentOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FilePlacementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("file-placement-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    target_ = folder_ / "track.wav";
    std::ofstream(target_) << "old";
  }
  void TearDown() override { fs::remove_all(folder_); }

  files::TemporaryFile newContent(const std::string& content) const {
    files::TemporaryFile file = files::TemporaryFile::besideTarget(target_, fs::perms(0600));
    EXPECT_EQ(::write(file.descriptor(), content.data(), content.size()), static_cast<ssize_t>(content.size()));
    return file;
  }

  fs::path folder_;
  fs::path target_;
};

// What changed between the writing and the move, and what the move then does: the target keeps
// whatever stands there, unless both names still lead where the writer left them.
TEST_F(FilePlacementTest, TheMoveIsMadeOnlyWhileBothNamesLeadWhereTheWriterLeftThem) {
  struct Case {
    const char* change;
    std::function<void(const files::TemporaryFile& file)> make;
    std::optional<int> refusal;
    const char* left;
  };
  const Case cases[] = {
      {"nothing", [](const files::TemporaryFile&) {}, std::nullopt, "new"},
      {"the temporary lost its name", [](const files::TemporaryFile& file) { fs::remove(file.path()); }, ENOENT, "old"},
      {"another program put a file in the target's place",
       [this](const files::TemporaryFile&) {
         std::ofstream(folder_ / "theirs") << "theirs";
         fs::rename(folder_ / "theirs", target_);
       },
       ESTALE, "theirs"},
  };
  for (const Case& c : cases) {
    std::ofstream(target_) << "old";
    const int replaced = ::open(target_.c_str(), O_RDONLY | O_CLOEXEC);
    files::TemporaryFile file = newContent("new");
    c.make(file);
    try {
      files::placeFile(file, target_, nullptr, replaced);
      EXPECT_FALSE(c.refusal) << c.change;
    } catch (const files::PlacementError& error) {
      ASSERT_TRUE(c.refusal) << c.change << ": " << error.what();
      EXPECT_EQ(error.step(), files::PlacementStep::move) << c.change;
      EXPECT_EQ(error.code().value(), *c.refusal) << c.change;
    }
    ::close(replaced);
    EXPECT_EQ(contentOf(target_), c.left) << c.change;
  }
}

// A new file stands in only for a file with one name, from beside it; where it cannot, nothing
// changes and the temporary is still the writer's.
TEST_F(FilePlacementTest, ANewFileStandsInOnlyForAFileWithOneNameFromBesideIt) {
  const fs::path elsewhere = folder_ / "elsewhere";
  fs::create_directories(elsewhere);
  for (const char* refusal : {"another name", "a temporary in another folder", "none"}) {
    fs::remove(folder_ / "other.wav");
    std::ofstream(target_) << "old";
    const std::string why = refusal;
    if (why == "another name") fs::create_hard_link(target_, folder_ / "other.wav");
    const int existing = ::open(target_.c_str(), O_RDWR | O_CLOEXEC);
    files::TemporaryFile file = why == "a temporary in another folder"
                                    ? files::TemporaryFile::besideTarget(target_, fs::perms(0600), elsewhere)
                                    : newContent("new");
    const bool stood = files::standIn(file, existing, target_);
    ::close(existing);
    EXPECT_EQ(stood, why == "none") << why;
    EXPECT_EQ(contentOf(target_), stood ? "new" : "old") << why;
    EXPECT_EQ(file.stillNamed(), !stood) << why;
  }
}

// A folder that its writer may enter and write but not read (-wx) takes the rename, and its flush
// is none that could be made: the file is in place, and nothing failed.
TEST_F(FilePlacementTest, AFolderThatMayNotBeReadIsNothingToFlush) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a second user";
  constexpr uid_t kNobody = 65534;
  const fs::path writeOnly = folder_ / "write-only";
  fs::create_directories(writeOnly);
  ASSERT_EQ(::chown(writeOnly.c_str(), kNobody, kNobody), 0);
  fs::permissions(writeOnly, fs::perms(0300));
  const fs::path target = writeOnly / "track.wav";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
    files::TemporaryFile file = files::TemporaryFile::besideTarget(target, fs::perms(0600));
    if (::write(file.descriptor(), "new", 3) != 3) ::_exit(4);
    try {
      ::_exit(files::placeFile(file, target) ? 2 : 0);
    } catch (const files::PlacementError&) {
      ::_exit(1);
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  fs::permissions(writeOnly, fs::perms(0700));
  EXPECT_EQ(contentOf(target), "new");
}

}  // namespace
