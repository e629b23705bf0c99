/*
 * Checks positional writes, reserving of room and resizing on a real file that the fixture creates
 * before each test and removes afterwards. Contents are read back through a separate stream opened
 * by path, so they show the file itself and leave the tested descriptor's position alone. The
 * second test provokes failures with a pipe, which has no offsets, and with a read-only
 * descriptor, and then checks that the file is unchanged.
 */
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/os/channels/pipe.h"
#include "platform/os/descriptors/positional_write.h"
#include "platform/os/descriptors/unique_fd.h"

namespace {

using namespace tessaro::platform::os;

std::span<const std::byte> bytesOf(std::string_view text) { return std::as_bytes(std::span(text.data(), text.size())); }

class PositionalWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running side by side from using the same file.
    path_ = std::filesystem::temp_directory_path() / ("tso-positional-write-" + std::to_string(::getpid()));
    std::ofstream(path_) << "0123456789";
    fd_.reset(::open(path_.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(fd_.valid());
  }
  void TearDown() override { std::filesystem::remove(path_); }

  std::string content() const {
    std::ifstream file(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }

  std::filesystem::path path_;
  UniqueFd fd_;
};

TEST_F(PositionalWrite, WritesReservesAndResizesWhereTheFileLies) {
  writeAt(fd_.get(), 2, bytesOf("ab"));
  EXPECT_EQ(content(), "01ab456789");
  writeAt(fd_.get(), 12, bytesOf("z"));  // past the end: the gap reads as zero bytes
  EXPECT_EQ(content(), std::string("01ab456789\0\0z", 13));
  EXPECT_EQ(::lseek(fd_.get(), 0, SEEK_CUR), 0) << "the file position moved";

  reserveRoom(fd_.get(), 13, 4096);
  struct stat status {};
  ASSERT_EQ(::fstat(fd_.get(), &status), 0);
  EXPECT_EQ(status.st_size, 13 + 4096);
  // st_blocks counts units of 512 bytes, so a file that merely grew by a hole would fall short
  // here.
  EXPECT_GE(status.st_blocks * 512, 4096);
  EXPECT_EQ(content().substr(0, 13), std::string("01ab456789\0\0z", 13));
  // An empty reservation has to pass quietly, although Linux's fallocate answers a zero length
  // with EINVAL.
  reserveRoom(fd_.get(), 0, 0);

  resizeFile(fd_.get(), 4);
  EXPECT_EQ(content(), "01ab");
}

TEST_F(PositionalWrite, FailuresNameTheirCall) {
  Pipe pipe = Pipe::create();
  try {
    writeAt(pipe.writeEnd.get(), 0, bytesOf("x"));
    ADD_FAILURE() << "wrote into a pipe at an offset";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::error_code(ESPIPE, std::generic_category()));
    // rfind with position 0 can match at the start alone, so the message must begin with the
    // call's name.
    EXPECT_EQ(std::string(error.what()).rfind("pwrite failed", 0), 0u) << error.what();
  }
  const UniqueFd readOnly(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_THROW(resizeFile(readOnly.get(), 0), std::system_error);
  EXPECT_THROW(reserveRoom(readOnly.get(), 0, 100), std::system_error);
  EXPECT_EQ(content(), "0123456789");
}

}  // namespace
