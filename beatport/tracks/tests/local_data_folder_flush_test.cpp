// The write-back of saved sign-in files reaches the device with its folder: references to fsync go
// through the wrapper below (-Wl,--wrap=fsync), which notes every flushed folder and what the file
// held at that moment, and can make a folder's flush fail.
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

#include "beatport/tracks/local_data.h"

namespace fs = std::filesystem;

namespace {

struct FolderFlush {
  std::string folder;
  std::string file;  // the watched file's bytes when its folder was flushed
};

std::vector<FolderFlush> folderFlushes;
fs::path watchedFile;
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
  folderFlushes.push_back({std::string(folder, length > 0 ? std::size_t(length) : 0), contentOf(watchedFile)});
  if (folderFlushError != 0) {
    errno = folderFlushError;
    return -1;
  }
  return __real_fsync(descriptor);
}

namespace {

class LoginWriteBack : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("tso-login-flush-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "12");
    root_ = fs::canonical(root_);
    watchedFile = root_ / "12" / "r.txt";
    std::ofstream(watchedFile, std::ios::binary) << "token";
    snapshot_ = LocalData::snapshotLoginFiles(root_.string());
    fs::remove(watchedFile);
    folderFlushes.clear();
    folderFlushError = 0;
  }
  void TearDown() override {
    folderFlushError = 0;
    fs::remove_all(root_);
  }

  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_ / "12")) names.push_back(entry.path().filename().string());
    return names;
  }

  fs::path root_;
  LocalData::LoginSnapshot snapshot_;
};

TEST_F(LoginWriteBack, TheFileIsInItsFolderWhenTheFolderIsFlushed) {
  ASSERT_EQ(snapshot_.size(), 1u);
  EXPECT_EQ(LocalData::restoreMissing(snapshot_), 1);
  ASSERT_EQ(folderFlushes.size(), 1u);
  EXPECT_EQ(folderFlushes[0].folder, (root_ / "12").string());
  EXPECT_EQ(folderFlushes[0].file, "token");
  EXPECT_EQ(entries(), std::vector<std::string>{"r.txt"});
}

// Written back but not known to be on the device: not counted, and no temporary file stays.
TEST_F(LoginWriteBack, AFolderThatCannotBeFlushedIsNotCountedAsWrittenBack) {
  folderFlushError = EIO;
  EXPECT_EQ(LocalData::restoreMissing(snapshot_), 0);
  EXPECT_EQ(folderFlushes.size(), 1u);
  EXPECT_EQ(entries(), std::vector<std::string>{"r.txt"});
}

}  // namespace
