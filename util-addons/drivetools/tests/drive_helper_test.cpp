/*
 * Checks DriveHelper's size formatting, drive listing and per-path lookup against expected
 * records. The fixture writes a small mount table to a temporary file and hands its path to the
 * helpers it makes, so the rows are fixed while local sizes come from the running system. Lookups
 * under / and /dev/shm therefore touch real file systems, whereas the network rows need no server.
 * The message tests compare captured stdout and stderr word for word.
 */
#include "util-addons/drivetools/drive_helper.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tessaro::drivetools {
namespace {

// TB is the last unit, so larger values grow in the number instead: 2^50 bytes give 1024.00 TB,
// and UINT64_MAX, just under 2^64, gives 2^24 = 16777216.00 TB.
TEST(DriveHelperFormatSize, ScalesByPowersOf1024UpToTerabytes) {
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0.00 B"},
      {1023, "1023.00 B"},
      {1024, "1.00 KB"},
      {1536, "1.50 KB"},
      {1024ull * 1024 - 1, "1024.00 KB"},  // rounds in print, not in scale
      {1ull << 40, "1.00 TB"},
      {1ull << 50, "1024.00 TB"},
      {UINT64_MAX, "16777216.00 TB"},
  };
  for (const auto& c : cases) EXPECT_EQ(DriveHelper::formatSize(c.bytes), c.text) << c.bytes;
}

// A mount table of this test's own, so that network shares and a container root can be shown.
class FakeMountTable : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the file name, so fixture tests that run side by side under one
    // seed do not share a table.
    path_ = std::filesystem::temp_directory_path() /
            ("drive_helper_mounts_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The stream is a temporary that closes at the end of this statement, so the table is complete
    // on disk before a helper opens it. The doubled backslash puts \040 into the file, the mount
    // table's escape for a space.
    std::ofstream(path_) << "overlay / overlay rw,relatime 0 0\n"
                            "proc /proc proc rw 0 0\n"
                            "tmpfs /dev/shm tmpfs rw 0 0\n"
                            "server:/export /mnt/music nfs4 rw 0 0\n"
                            "//nas/share /media/share\\040two cifs rw 0 0\n"
                            "tmpfs /dev/shm tmpfs rw 0 0\n"
                            "host:/home /mnt/remote fuse.sshfs rw 0 0\n";
  }
  void TearDown() override { std::filesystem::remove(path_); }

  DriveHelper helper(bool verbose = false) const { return DriveHelper(verbose, path_.string()); }

  std::filesystem::path path_;
};

TEST_F(FakeMountTable, ListsTheRootAndNetworkSharesInTableOrder) {
  std::vector<std::string> paths;
  std::vector<std::string> names;
  for (const DriveInfo& drive : helper().listDrives()) {
    paths.push_back(drive.volumePath);
    names.push_back(drive.name);
  }
  // The proc and tmpfs rows are left out, but the overlay root stays. The root has no last path
  // component, hence its empty name.
  EXPECT_EQ(paths, (std::vector<std::string>{"/", "/mnt/music", "/media/share two", "/mnt/remote"}));
  EXPECT_EQ(names, (std::vector<std::string>{"", "music", "share two", "remote"}));
}

TEST_F(FakeMountTable, ANetworkShareIsNotQueried) {
  const DriveInfo drive = helper().readDrive("/mnt/music/");
  EXPECT_EQ(drive.volumePath, "/mnt/music/");
  EXPECT_EQ(drive.name, "music");
  EXPECT_EQ(drive.type, "Network Drive");
  EXPECT_EQ(drive.sizeBytes, 0);
  EXPECT_EQ(drive.freeBytes, 0u);
  EXPECT_EQ(drive.sizeFormatted, "");
  EXPECT_TRUE(drive.isNetworkShare && drive.isReadable && drive.isWriteable);
  EXPECT_FALSE(drive.isExternal || drive.isTimeMachine);
}

TEST_F(FakeMountTable, ALocalFileSystemHasItsTypeAndSizes) {
  const DriveInfo drive = helper().readDrive("/");
  EXPECT_EQ(drive.volumePath, "/");
  EXPECT_EQ(drive.type, "overlay");
  EXPECT_EQ(drive.name, "");
  EXPECT_GT(drive.sizeBytes, 0);
  EXPECT_EQ(drive.sizeFormatted, DriveHelper::formatSize(static_cast<std::uint64_t>(drive.sizeBytes)));
  // Free space can include blocks reserved for the superuser, which are not available to others.
  EXPECT_LE(drive.availableBytes, drive.freeBytes);
  EXPECT_TRUE(drive.isReadable);
  EXPECT_FALSE(drive.isNetworkShare || drive.isExternal);
}

TEST_F(FakeMountTable, PathsOfNoMountedFileSystemGiveAnEmptyRecord) {
  // /mnt/musicbox begins with the characters of /mnt/music but is not inside it, so a plain prefix
  // match would wrongly answer "Network Drive". Nor may a path that does not exist fall back to
  // the record of /.
  for (const char* path : {"", "relative/path", "C:", "/nowhere", "/mnt/musicbox/track.mp3"}) {
    EXPECT_EQ(helper().readDrive(path).volumePath, "") << path;
  }
}

// Any absolute path answers for the mount that holds it: the longest mount point before it, after
// its links are resolved. The record keeps the path as it was asked for.
TEST_F(FakeMountTable, APathAnswersForTheMountThatHoldsIt) {
  const std::filesystem::path folder = path_.string() + ".folder";
  // The link's target must be a real folder in /dev/shm, because the lookup resolves links on the
  // running system before it consults the table.
  std::filesystem::create_directories("/dev/shm/" + folder.filename().string());
  std::filesystem::create_directories(folder);
  std::filesystem::create_symlink("/dev/shm/" + folder.filename().string(), folder / "in-shm");
  const struct {
    std::string path;
    std::string type;
  } cases[] = {
      {"/mnt/music/Album/01 track.mp3", "Network Drive"},  // answered from the table: no server asked
      {"/mnt/music", "Network Drive"},
      {"/media/share two/sub", "Network Drive"},
      {"/usr/share", "overlay"},
      {"/proc/self", "proc"},
      {"/dev/shm/", "tmpfs"},
      {(folder / "in-shm").string(), "tmpfs"},
      {folder.string() + "/./in-shm/", "tmpfs"},
  };
  for (const auto& c : cases) {
    const DriveInfo drive = helper().readDrive(c.path);
    EXPECT_EQ(drive.volumePath, c.path);
    EXPECT_EQ(drive.type, c.type) << c.path;
    // Sizes are checked for local storage alone: proc holds no blocks, and shares are not queried.
    if (c.type == "overlay" || c.type == "tmpfs") {
      EXPECT_GT(drive.sizeBytes, 0) << c.path;
    }
  }
  EXPECT_EQ(helper().readDrive("/mnt/music/Album").name, "music");
  // Removing the folder deletes the link but does not follow it, so the target in /dev/shm needs
  // its own removal.
  std::filesystem::remove_all(folder);
  std::filesystem::remove_all("/dev/shm/" + folder.filename().string());
}

TEST_F(FakeMountTable, VerboseHelperReportsWhyADriveIsUnreadable) {
  ::testing::internal::CaptureStdout();
  helper(true).readDrive("C:");
  helper(true).readDrive("/nowhere");
  // The quiet helper fails in the same way but must add nothing to the output expected below.
  helper(false).readDrive("/nowhere");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[DriveHelper] Invalid volume path: C:\n"
            "[DriveHelper] Failed to get volume information for: /nowhere\n");
}

TEST(DriveHelperMountTable, AnUnreadableTableListsNoDrives) {
  ::testing::internal::CaptureStderr();
  // The message is expected on stderr even though verbose is false.
  EXPECT_TRUE(DriveHelper(false, "/nonexistent/mounts").listDrives().empty());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to get logical drives.\n");
}

}  // namespace
}  // namespace tessaro::drivetools
