// A new file that stands in for a locked one: renamed into place with its owner, group, mode and
// extended attributes, or refused, with nothing changed, where it could not stand in wholly.
#include "decode-addon/files/file_replacement.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/os/descriptors/positional_read.h"

namespace {

namespace fs = std::filesystem;
using Clock = LockedFile::Clock;

// Serves as both user id and group id, for files given away by chown and for the child process
// that drops its root rights.
constexpr uid_t kNobody = 65534;

// Gives each test a folder of its own, named after the process and the test, holding one file of
// nine bytes, "old audio".
class FileReplacementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("file-replacement-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
    // Set apart from the creation, since the umask cuts the mode of a new folder. The child that
    // runs as kNobody must be able to add files here, or its refusal would come from the folder
    // and not from the ownership.
    fs::permissions(folder_, fs::perms(0777));
    file_ = folder_ / "track.m4a";
    std::ofstream(file_) << "old audio";
  }
  void TearDown() override {
    fs::permissions(folder_, fs::perms(0777));
    fs::remove_all(folder_);
  }

  std::string content() const {
    std::ifstream in(file_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path folder_;
  fs::path file_;
};

// New text in front of the file's own bytes from its fourth on.
struct PrefixEdit {
  std::string prefix = "new ";
  FileEdit edit;
  explicit PrefixEdit(std::uint64_t size) {
    // The piece is built from a pointer into prefix, so this object has to outlive each use of
    // edit and should not be copied or moved.
    edit.pieces.push_back({prefix.size(), 0, {reinterpret_cast<const std::uint8_t*>(prefix.data()), prefix.size()}});
    // Needs a size of at least 4, as the unsigned subtraction would wrap below that. With "old
    // audio" the pieces are 4 new bytes and the 5 from offset 4, which gives "new audio".
    edit.pieces.push_back({size - 4, 4, {}});
  }
};

struct stat statusOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  return status;
}

TEST_F(FileReplacementTest, TheNewFileTakesTheOwnerGroupModeAndAttributesAndReadersKeepTheOld) {
  // Sets the set-group-ID bit besides 0640, a mode that a plainly created file would not have by
  // chance.
  ASSERT_EQ(::chmod(file_.c_str(), 02640), 0);
  const bool asRoot = ::geteuid() == 0;
  if (asRoot) {
    ASSERT_EQ(::chown(file_.c_str(), kNobody, kNobody), 0);
  }
  // Not every file system takes user attributes; where this one refuses, the attribute check below
  // is left out.
  const bool withAttribute = ::setxattr(file_.c_str(), "user.test", "kept", 4, 0) == 0;
  // Taken after chmod, chown and setxattr, so the comparison is with the state these really left.
  const struct stat before = statusOf(file_);
  // Opened before the replacement, this descriptor stays bound to the old inode and must still
  // read the old bytes afterwards.
  const int reader = ::open(file_.c_str(), O_RDONLY);
  {
    const LockedFile original = LockedFile::forWriting(file_.string(), Clock::now());
    const PrefixEdit change(original.size());
    ASSERT_TRUE(file_replacement::replace(original, file_, change.edit));
  }
  EXPECT_EQ(content(), "new audio");
  const struct stat after = statusOf(file_);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  if (withAttribute) {
    char value[8] = {};
    EXPECT_EQ(::getxattr(file_.c_str(), "user.test", value, sizeof value), 4);
    EXPECT_EQ(std::string(value), "kept");
  }
  char held[16] = {};
  EXPECT_EQ(tessaro::platform::os::readAt(reader, 0, std::as_writable_bytes(std::span(held))), 9u);
  EXPECT_EQ(std::string(held), "old audio");
  ::close(reader);
  // A single entry shows that no temporary file stayed behind.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder_)) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(FileReplacementTest, AFileWithOtherNamesStaysAsItIs) {
  // A rename would change what one name leads to and leave the other on the old content, so
  // replace has to return false.
  fs::create_hard_link(file_, folder_ / "other-name.m4a");
  const LockedFile original = LockedFile::forWriting(file_.string(), Clock::now());
  const PrefixEdit change(original.size());
  EXPECT_FALSE(file_replacement::replace(original, file_, change.edit));
  EXPECT_EQ(content(), "old audio");
  EXPECT_EQ(fs::hard_link_count(file_), 2u);
}

// As a user who may neither give a new file root's ownership nor add files to a folder of root's.
TEST_F(FileReplacementTest, AnOwnerThatCannotBeGivenAndAClosedFolderLeaveTheFileAsItIs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a second user";
  // Lets kNobody open root's file for writing, so that the refusal comes from the ownership.
  ASSERT_EQ(::chmod(file_.c_str(), 0666), 0);
  const fs::path closed = folder_ / "closed";
  fs::create_directory(closed);
  const fs::path own = closed / "own.m4a";
  std::ofstream(own) << "old audio";
  ASSERT_EQ(::chown(own.c_str(), kNobody, kNobody), 0);
  fs::permissions(closed, fs::perms(0555));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first, because after setuid the process may no longer change it. The child
    // reports by exit code: 3 for ids not dropped, 1 for a replacement that went through, 0 when
    // both were refused.
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
    for (const fs::path& path : {file_, own}) {
      const LockedFile original = LockedFile::forWriting(path.string(), Clock::now());
      const PrefixEdit change(original.size());
      if (file_replacement::replace(original, path, change.edit)) ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(content(), "old audio");
  EXPECT_EQ(statusOf(file_).st_uid, 0u);
  std::ifstream in(own);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "old audio");
}

}  // namespace
