// The length of a track in a block file, from its container's own headers: files that the ffmpeg
// CLI makes, filled with zero bytes to whole blocks as the block writer leaves them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "beatport/client/store/track_length.h"
#include "beatport/client/tests/client_harness.h"

namespace beatport {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The file padded with zeros to whole 1024-byte blocks, as a block file.
std::string blockFile(const testing::TempFolder& folder, const std::string& bytes) {
  const std::string path = folder.file("1.trk");
  std::ofstream(path, std::ios::binary) << bytes << std::string((1024 - bytes.size() % 1024) % 1024, '\0');
  return path;
}

TEST(TrackLength, TheContainersHeadersTellWhereTheTrackEndsInItsLastBlock) {
  testing::TempFolder folder;
  struct Case {
    const char* name;
    const char* file;
    const char* arguments;
  };
  for (const Case& item : {Case{"ADTS AAC", "tone.aac", "-c:a aac -b:a 128k -f adts"},
                           Case{"MP3 with ID3 tags", "tone.mp3", "-c:a libmp3lame -b:a 128k -write_id3v1 1 -metadata title=T -f mp3"},
                           Case{"MP3 at 22.05 kHz", "low.mp3", "-ar 22050 -c:a libmp3lame -b:a 32k -id3v2_version 0 -f mp3"},
                           Case{"M4A", "tone.m4a", "-c:a aac -b:a 128k -movflags +faststart -f ipod"},
                           Case{"M4A, index at the end", "late.m4a", "-c:a aac -b:a 96k -f mp4"}}) {
    const std::string made = folder.file(item.file);
    const std::string command = std::string("ffmpeg -nostdin -loglevel error -y -f lavfi -i 'sine=frequency=440:duration=2.3' ") +
                                item.arguments + " '" + made + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string bytes = readFile(made);
    ASSERT_NE(bytes.size() % 1024, 0u) << item.name;
    EXPECT_EQ(trackLengthInBlockFile(blockFile(folder, bytes)), bytes.size()) << item.name;
    // Filled with something other than zeros, the headers no longer end in the filling.
    std::string dirty = bytes + std::string((1024 - bytes.size() % 1024) % 1024, '\0');
    dirty.back() = 1;
    EXPECT_EQ(trackLengthInBlockFile(blockFile(folder, dirty)), std::nullopt) << item.name;
  }
}

TEST(TrackLength, OtherBytesTellNothing) {
  testing::TempFolder folder;
  std::mt19937 random(5);
  std::string noise(300000, '\0');
  for (char& byte : noise) byte = static_cast<char>(random());
  EXPECT_EQ(trackLengthInBlockFile(blockFile(folder, noise)), std::nullopt);
  EXPECT_EQ(trackLengthInBlockFile(blockFile(folder, "fLaC" + noise)), std::nullopt);
  EXPECT_EQ(trackLengthInBlockFile(blockFile(folder, std::string(5000, '\0'))), std::nullopt);
  EXPECT_EQ(trackLengthInBlockFile(folder.file("missing.trk")), std::nullopt);
}

}  // namespace
}  // namespace beatport
