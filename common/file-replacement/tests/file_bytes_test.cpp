// Room for a longer content on a drive without fallocate: a FAT32 image through FUSE (fusefat), as
// a stick is mounted on many desktops, which refuses a write past a gap at its end.
#include "common/file-replacement/file_bytes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/os/descriptors/positional_read.h"
#include "platform/os/descriptors/positional_write.h"
#include "platform/os/descriptors/unique_fd.h"
#include "testing/fat-images/fat_image.h"

namespace {

namespace fs = std::filesystem;
namespace os = tessaro::platform::os;

class FileBytesOnFatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!stick_.mounted()) GTEST_SKIP() << stick_.failure();
    file_ = stick_.top() / "track.bin";
    descriptor_.reset(::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(descriptor_.valid());
    os::writeAt(descriptor_.get(), 0, std::as_bytes(std::span(content_)));
  }

  std::vector<char> contentNow(std::uint64_t length) const {
    std::vector<char> bytes(length);
    tessaro::files::readExactly(descriptor_.get(), 0, std::as_writable_bytes(std::span(bytes)));
    return bytes;
  }

  tessaro::testing::FatImage stick_;
  fs::path file_;
  os::UniqueFd descriptor_;
  const std::vector<char> content_ = std::vector<char>(10000, 'a');
};

TEST_F(FileBytesOnFatTest, RoomPastTheEndIsHadByWritingInOrder) {
  for (const std::uint64_t newSize : {std::uint64_t{310000}, std::uint64_t{3} << 20}) {
    const std::uint64_t size = os::fileSize(descriptor_.get());
    tessaro::files::reserveRoom(descriptor_.get(), size, newSize);
    EXPECT_EQ(os::fileSize(descriptor_.get()), newSize);
    std::vector<char> expected = content_;
    expected.resize(newSize, '\0');
    EXPECT_EQ(contentNow(newSize), expected) << newSize;
    os::resizeFile(descriptor_.get(), content_.size());
  }
}

TEST_F(FileBytesOnFatTest, RoomTheDriveHasNotLeavesTheFileAsItWas) {
  // fusefat tells a full drive by EPERM.
  EXPECT_THROW(tessaro::files::reserveRoom(descriptor_.get(), content_.size(), std::uint64_t{64} << 20), std::system_error);
  EXPECT_EQ(os::fileSize(descriptor_.get()), content_.size());
  EXPECT_EQ(contentNow(content_.size()), content_);
}

}  // namespace
