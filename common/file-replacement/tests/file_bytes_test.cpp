// Room for a longer content on a drive without fallocate: a FAT32 image through FUSE (fusefat), as
// a stick is mounted on many desktops, which refuses a write past a gap at its end.
#include "common/file-replacement/file_bytes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/os/descriptors/positional_read.h"
#include "platform/os/descriptors/positional_write.h"
#include "platform/os/descriptors/unique_fd.h"

namespace {

namespace fs = std::filesystem;
namespace os = tessaro::platform::os;

bool shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

class FileBytesOnFatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/file-bytes-fat-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    folder_ = folder;
    mount_ = folder_ / "mount";
    fs::create_directory(mount_);
    const std::string image = (folder_ / "image.fat32").string();
    if (!shell("command -v mkfs.fat && command -v fusefat && test -w /dev/fuse")) {
      GTEST_SKIP() << "no FAT image can be mounted through FUSE here (dosfstools, fusefat, /dev/fuse)";
    }
    // FAT32's least count of clusters, of 512 bytes: about 33 MB.
    ASSERT_TRUE(shell("truncate -s 40M " + image + " && mkfs.fat -F 32 -s 1 " + image));
    if (!shell("fusefat -o rw+ " + image + " " + mount_.string())) GTEST_SKIP() << "fusefat cannot mount an image here";
    mounted_ = true;
    file_ = mount_ / "track.bin";
    descriptor_.reset(::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(descriptor_.valid());
    os::writeAt(descriptor_.get(), 0, std::as_bytes(std::span(content_)));
  }

  void TearDown() override {
    descriptor_.reset();
    if (mounted_ && !shell("fusermount -u " + mount_.string())) shell("fusermount -u -z " + mount_.string());
    fs::remove_all(folder_);
  }

  std::vector<char> contentNow(std::uint64_t length) const {
    std::vector<char> bytes(length);
    tessaro::files::readExactly(descriptor_.get(), 0, std::as_writable_bytes(std::span(bytes)));
    return bytes;
  }

  fs::path folder_;
  fs::path mount_;
  fs::path file_;
  bool mounted_ = false;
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
