// The mount table as the kernel writes it, read strictly: a line's mount id, device, root and mount
// point, the kernel's escapes undone; a line that is no mount's is left out. Which mount a path lies
// under, the later of two at one point covering the earlier, and where a file system's top is.
#include "common/file-replacement/mount_table.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tessaro::files::Mount;

TEST(MountTable, ALineGivesItsMountsIdDeviceRootAndPoint) {
  struct Case {
    std::string line;
    Mount mount;
  };
  const Case cases[] = {
      {"36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw,errors=continue", {36, makedev(98, 0), "/mnt1", "/mnt/parent"}},
      {"50 32 7:0 / /media/user/My\\040Drive rw,relatime - ext4 /dev/loop0 rw", {50, makedev(7, 0), "/", "/media/user/My Drive"}},
      {"51 32 259:3 /music /srv/a\\011tab\\012line\\134slash rw - ext4 /dev/nvme0n1p3 rw",
       {51, makedev(259, 3), "/music", "/srv/a\ttab\nline\\slash"}},
      {"52 1 0:45 / / rw - overlay overlay rw", {52, makedev(0, 45), "/", "/"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tessaro::files::parseMountLine(c.line), std::optional<Mount>(c.mount)) << c.line;
  }
  // Each line of this process's own table is one of them, and "/" is mounted.
  const std::vector<Mount> mounts = tessaro::files::currentMounts();
  EXPECT_TRUE(std::any_of(mounts.begin(), mounts.end(), [](const Mount& mount) { return mount.point == "/"; }));
}

TEST(MountTable, LinesThatAreNoMountsAreLeftOut) {
  const char* lines[] = {
      "",
      "36 35 98:0 /mnt1",                                         // no mount point
      "x 35 98:0 / /mnt rw - ext4 /dev/sda rw",                   // an id that is no number
      "36 35 98-0 / /mnt rw - ext4 /dev/sda rw",                  // a device without its colon
      "36 35 98: / /mnt rw - ext4 /dev/sda rw",                   // a device without its minor
      "36 35 98:0 net:[4026531840] /mnt rw - nsfs nsfs rw",       // a root that is no path
      "36 35 98:0 / mnt rw - ext4 /dev/sda rw",                   // a relative point
      "36 35 98:0 / /mnt/../etc rw - ext4 /dev/sda rw",           // a point that climbs
      "36 35 98:0 / /mnt//a rw - ext4 /dev/sda rw",               // a doubled separator
      "36 35 98:0 / /mnt\\000a rw - ext4 /dev/sda rw",            // an escaped NUL
      "36 35 98:0 / /mnt\\09 rw - ext4 /dev/sda rw",              // an escape that is not octal
      "36 35 98:0 / /mnt\\04",                                    // an escape cut short
      "36 35 98:0 / /mnt\\777 rw - ext4 /dev/sda rw",             // an escape past a byte
      "36 35 98:0  /mnt rw - ext4 /dev/sda rw",                   // an empty root
      "-36 35 98:0 / /mnt rw - ext4 /dev/sda rw",                 // a negative id
      "36 35 98:0 / /mnt/ rw - ext4 /dev/sda rw",                 // a closing separator
  };
  for (const char* line : lines) EXPECT_FALSE(tessaro::files::parseMountLine(line)) << line;
  // A NUL the kernel never writes.
  EXPECT_FALSE(tessaro::files::parseMountLine(std::string("36 35 98:0 / /mnt\0a rw - ext4 /dev/sda rw", 41)));
}

TEST(MountTable, APathLiesUnderTheMountWithTheLongestPointTheLaterOfTwoAtOnePoint) {
  const std::vector<Mount> mounts = {{1, makedev(8, 1), "/", "/"},
                                     {2, makedev(8, 2), "/", "/media/drive"},
                                     {3, makedev(8, 3), "/sub", "/media/drive"},
                                     {4, makedev(8, 4), "/", "/media/drive/inner"}};
  const std::pair<fs::path, std::uint64_t> cases[] = {
      {"/media/drive/x/y", 3}, {"/media/drive", 3}, {"/media/driver/x", 1}, {"/", 1}, {"/media/drive/inner/z", 4}, {"/home", 1}};
  for (const auto& [path, id] : cases) {
    const std::optional<Mount> mount = tessaro::files::mountHolding(mounts, path);
    ASSERT_TRUE(mount) << path;
    EXPECT_EQ(mount->id, id) << path;
  }
  EXPECT_FALSE(tessaro::files::mountHolding({{2, makedev(8, 2), "/", "/media/drive"}}, "/home"));
}

// The system's root is the top of its own file system, however often it is asked; a device that is
// mounted nowhere has no top.
TEST(MountTable, TheTopsOfAFileSystemAreThePointsOfItsWholeMounts) {
  struct stat root {};
  ASSERT_EQ(::stat("/", &root), 0);
  for (int round = 0; round < 3; ++round) {
    const std::vector<fs::path> tops = tessaro::files::fileSystemTops(root.st_dev);
    EXPECT_NE(std::find(tops.begin(), tops.end(), fs::path("/")), tops.end()) << round;
  }
  EXPECT_EQ(tessaro::files::fileSystemTops(makedev(4095, 1048575)), std::vector<fs::path>{});
}

TEST(MountTable, APathWithinAFolderIsWhatFollowsItsParts) {
  const std::tuple<fs::path, fs::path, std::optional<fs::path>> cases[] = {
      {"/a/b/c", "/a", "b/c"}, {"/a/b/c", "/", "a/b/c"}, {"/a", "/a", "."}, {"/", "/", "."},
      {"/ab/c", "/a", std::nullopt}, {"/a", "/a/b", std::nullopt}, {"/b", "/a", std::nullopt}};
  for (const auto& [path, folder, within] : cases) EXPECT_EQ(tessaro::files::pathWithin(path, folder), within) << path << " in " << folder;
}

}  // namespace
