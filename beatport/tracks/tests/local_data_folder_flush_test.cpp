// The write-back of saved sign-in files reaches the device with its folder: references to fsync go
// through the wrapper of tso_testing_folder_flushes, which notes every flushed folder and what the
// file held at that moment, and can make a folder's flush fail.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "beatport/tracks/local_data.h"
#include "testing/folder-flushes/folder_flushes.h"

namespace fs = std::filesystem;
using tessaro::testing::FolderFlushes;

namespace {

class LoginWriteBack : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("tso-login-flush-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "12");
    root_ = fs::canonical(root_);
    const fs::path saved = root_ / "12" / "r.txt";
    std::ofstream(saved, std::ios::binary) << "token";
    snapshot_ = LocalData::snapshotLoginFiles(root_.string());
    fs::remove(saved);
    FolderFlushes::startWatching(saved);
  }
  void TearDown() override {
    FolderFlushes::failWith(0);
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
  ASSERT_EQ(FolderFlushes::seen().size(), 1u);
  EXPECT_EQ(FolderFlushes::seen()[0].folder, (root_ / "12").string());
  EXPECT_EQ(FolderFlushes::seen()[0].file, "token");
  EXPECT_EQ(entries(), std::vector<std::string>{"r.txt"});
}

// Written back but not known to be on the device: not counted, and no temporary file stays.
TEST_F(LoginWriteBack, AFolderThatCannotBeFlushedIsNotCountedAsWrittenBack) {
  FolderFlushes::failWith(EIO);
  EXPECT_EQ(LocalData::restoreMissing(snapshot_), 0);
  EXPECT_EQ(FolderFlushes::seen().size(), 1u);
  EXPECT_EQ(entries(), std::vector<std::string>{"r.txt"});
}

}  // namespace
