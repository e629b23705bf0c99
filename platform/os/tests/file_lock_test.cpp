#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/os/descriptors/file_lock.h"
#include "platform/os/descriptors/unique_fd.h"

namespace {

using namespace tessaro::platform::os;

class FileLock : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("tso-file-lock-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    std::ofstream(folder_ / "file") << "x";
    std::filesystem::create_hard_link(folder_ / "file", folder_ / "other-name");
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  UniqueFd open(const char* name) const { return UniqueFd(::open((folder_ / name).c_str(), O_RDONLY | O_CLOEXEC)); }

  std::filesystem::path folder_;
};

// Every open of the file is kept out, by any of its names, until the holder closes it.
TEST_F(FileLock, AHeldLockKeepsOtherOpensOutUntilItIsClosed) {
  UniqueFd holder = open("file");
  lockExclusively(holder.get());
  EXPECT_TRUE(tryLockExclusively(holder.get())) << "the holder itself";
  UniqueFd sameName = open("file");
  UniqueFd otherName = open("other-name");
  EXPECT_FALSE(tryLockExclusively(sameName.get()));
  EXPECT_FALSE(tryLockExclusively(otherName.get()));
  auto waiter = std::async(std::launch::async, [&] { lockExclusively(otherName.get()); });
  holder.reset();
  waiter.get();
  EXPECT_FALSE(tryLockExclusively(sameName.get()));
  otherName.reset();
  EXPECT_TRUE(tryLockExclusively(sameName.get()));
}

// Shared locks keep out the exclusive lock but not each other, and the exclusive lock keeps them out.
TEST_F(FileLock, SharedLocksKeepOutOnlyTheExclusiveOne) {
  UniqueFd first = open("file");
  UniqueFd second = open("other-name");
  UniqueFd writer = open("file");
  EXPECT_TRUE(tryLockShared(first.get()));
  EXPECT_TRUE(tryLockShared(second.get()));
  EXPECT_FALSE(tryLockExclusively(writer.get()));
  first.reset();
  second.reset();
  EXPECT_TRUE(tryLockExclusively(writer.get()));
  UniqueFd reader = open("other-name");
  EXPECT_FALSE(tryLockShared(reader.get()));
  EXPECT_THROW(tryLockShared(-1), std::system_error);
}

TEST_F(FileLock, AClosedDescriptorFailsWithItsCall) {
  try {
    lockExclusively(-1);
    ADD_FAILURE() << "locked no file";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::error_code(EBADF, std::generic_category()));
    EXPECT_EQ(std::string(error.what()).rfind("flock failed", 0), 0u) << error.what();
  }
  EXPECT_THROW(tryLockExclusively(-1), std::system_error);
}

}  // namespace
