// The folder flush after the rename, seen through the program's own fsync: references to fsync go
// through the wrapper of tso_testing_folder_flushes, which notes every flushed folder and what the
// target held at that moment, and can make a folder's flush fail.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/atomic-file/atomic_file.h"
#include "testing/folder-flushes/folder_flushes.h"

namespace fs = std::filesystem;
namespace files = tessaro::files;

using tessaro::testing::FolderFlushes;

namespace {

fs::path watchedTarget;

std::string contentOf(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class AtomicFileFolderFlush : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("atomic-file-flush-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    folder_ = fs::canonical(folder_);
    watchedTarget = folder_ / "track.anlz";
    FolderFlushes::startWatching(watchedTarget);
  }
  void TearDown() override {
    FolderFlushes::failWith(0);
    fs::remove_all(folder_);
  }

  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()));
  }

  fs::path folder_;
};

TEST_F(AtomicFileFolderFlush, TheTargetsFolderIsFlushedAfterTheRename) {
  files::writeFileAtomically(watchedTarget, "old");
  FolderFlushes::clear();
  files::AtomicFile file(watchedTarget);
  file.write(std::string_view("new"));
  file.finish();
  EXPECT_TRUE(FolderFlushes::seen().empty()) << "a folder flushed before the rename";
  file.commit();
  ASSERT_EQ(FolderFlushes::seen().size(), 1u);
  EXPECT_EQ(FolderFlushes::seen()[0].folder, folder_.string());
  EXPECT_EQ(FolderFlushes::seen()[0].file, "new");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicFileFolderFlush, AFolderThatCannotBeFlushedFailsTheMoveAndOneThatNeverCanDoesNot) {
  FolderFlushes::failWith(EIO);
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

  FolderFlushes::failWith(EINVAL);  // a file system without folder flushes
  files::writeFileAtomically(watchedTarget, "newer");
  EXPECT_EQ(contentOf(watchedTarget), "newer");
  EXPECT_EQ(FolderFlushes::seen().size(), 2u);
}

}  // namespace
