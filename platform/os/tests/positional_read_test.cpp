/*
 * Checks reads at a given offset against a ten-byte file, and the errors for descriptors that
 * cannot serve them. The file holds the digits 0 to 9 in order, so the text that comes back shows
 * which offsets were read.
 */
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/os/channels/pipe.h"
#include "platform/os/descriptors/positional_read.h"
#include "platform/os/descriptors/unique_fd.h"

namespace {

using namespace tessaro::platform::os;

// Writes and closes the file before opening it read-only, so the digits are out of the stdio
// buffer and the descriptor starts at position 0.
class PositionalRead : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = std::filesystem::temp_directory_path() / ("tso-positional-read-" + std::to_string(::getpid()));
    std::FILE* file = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("0123456789", file);
    std::fclose(file);
    fd_.reset(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd_.valid());
  }
  void TearDown() override { std::filesystem::remove(path_); }

  // Keeps just the bytes that were read, so a short read gives a shorter string.
  std::string readText(std::uint64_t offset, std::size_t length) {
    std::vector<std::byte> buffer(length);
    const std::size_t got = readAt(fd_.get(), offset, buffer);
    return std::string(reinterpret_cast<const char*>(buffer.data()), got);
  }

  std::filesystem::path path_;
  UniqueFd fd_;
};

TEST_F(PositionalRead, ReadsAtOffsetsWithoutMovingThePosition) {
  EXPECT_EQ(readText(7, 3), "789");
  EXPECT_EQ(readText(2, 4), "2345");
  EXPECT_EQ(readText(8, 10), "89");  // a read past the end stops there
  EXPECT_EQ(readText(10, 4), "");
  // The largest 64-bit offset does not fit the signed type pread takes; it must read as past the
  // end, not as an error.
  EXPECT_EQ(readText(~std::uint64_t{0}, 4), "");
  // A plain read uses the shared file position, so getting '0' shows that the reads above left it
  // at the start.
  char first = 0;
  ASSERT_EQ(::read(fd_.get(), &first, 1), 1);
  EXPECT_EQ(first, '0');  // the file position never moved
  EXPECT_EQ(fileSize(fd_.get()), 10u);
}

TEST(PositionalReadErrors, NameTheFailingCall) {
  Pipe pipe = Pipe::create();
  std::vector<std::byte> buffer(4);
  try {
    readAt(pipe.readEnd.get(), 0, buffer);
    FAIL() << "a pipe cannot be read at an offset";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), ESPIPE);
    EXPECT_NE(std::string(error.what()).find("pread failed"), std::string::npos);
  }
  EXPECT_THROW(fileSize(-1), std::system_error);
}

}  // namespace
