// The folder flush after the rename, seen through the program's own fsync: references to fsync go
// through the wrapper below (-Wl,--wrap=fsync), which notes every flushed folder and what the
// target held at that moment, and can make a folder's flush fail.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/atomic-file/atomic_file.h"

namespace fs = std::filesystem;
namespace files = tessaro::files;

namespace {

struct FolderFlush {
  std::string folder;
  std::string target;  // the target's bytes when its folder was flushed
};

std::vector<FolderFlush> folderFlushes;
fs::path watchedTarget;
int folderFlushError = 0;  // errno of a failing folder flush; 0: the real one

std::string contentOf(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int __real_fsync(int descriptor);

extern "C" int __wrap_fsync(int descriptor) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || !S_ISDIR(status.st_mode)) return __real_fsync(descriptor);
  char folder[PATH_MAX] = {};
  const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(descriptor)).c_str(), folder, sizeof folder - 1);
  folderFlushes.push_back({std::string(folder, length > 0 ? std::size_t(length) : 0), contentOf(watchedTarget)});
  if (folderFlushError != 0) {
    errno = folderFlushError;
    return -1;
  }
  return __real_fsync(descriptor);
}

namespace {

class AtomicFileFolderFlush : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("atomic-file-flush-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    folder_ = fs::canonical(folder_);
    watchedTarget = folder_ / "track.anlz";
    folderFlushes.clear();
    folderFlushError = 0;
  }
  void TearDown() override {
    folderFlushError = 0;
    fs::remove_all(folder_);
  }

  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()));
  }

  fs::path folder_;
};

TEST_F(AtomicFileFolderFlush, TheTargetsFolderIsFlushedAfterTheRename) {
  files::writeFileAtomically(watchedTarget, "old");
  folderFlushes.clear();
  files::AtomicFile file(watchedTarget);
  file.write(std::string_view("new"));
  file.finish();
  EXPECT_TRUE(folderFlushes.empty()) << "a folder flushed before the rename";
  file.commit();
  ASSERT_EQ(folderFlushes.size(), 1u);
  EXPECT_EQ(folderFlushes[0].folder, folder_.string());
  EXPECT_EQ(folderFlushes[0].target, "new");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicFileFolderFlush, AFolderThatCannotBeFlushedFailsTheMoveAndOneThatNeverCanDoesNot) {
  folderFlushError = EIO;
  try {
    files::writeFileAtomically(watchedTarget, "new");
    ADD_FAILURE() << "no error";
  } catch (const files::AtomicWriteError& error) {
    EXPECT_EQ(error.step(), files::AtomicWriteStep::Move);
    EXPECT_EQ(error.code(), std::error_code(EIO, std::generic_category()));
    EXPECT_EQ(error.path2(), watchedTarget);
  }
  // Renamed, but not known to be on the device: the new file is there, no temporary is left.
  EXPECT_EQ(contentOf(watchedTarget), "new");
  EXPECT_EQ(entries(), 1u);

  folderFlushError = EINVAL;  // a file system without folder flushes
  files::writeFileAtomically(watchedTarget, "newer");
  EXPECT_EQ(contentOf(watchedTarget), "newer");
  EXPECT_EQ(folderFlushes.size(), 2u);
}

}  // namespace
