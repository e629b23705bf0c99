// A stream over bytes in memory and one over a file (the edit stream) take TagLib's inserts alike,
// also where they reach past the end, as a damaged Ogg page makes a save do.
#include "decode-addon/tags/byte_buffer_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "decode-addon/tags/edit_stream.h"

namespace {

namespace fs = std::filesystem;

// Works for both stream types because it uses only seek, length and readBlock. The seek to 0 comes
// first because an insert can leave the position elsewhere. The string is built from pointer and
// size, so zero bytes that pad a gap stay in the comparison.
template <typename Stream>
std::string contentOf(Stream& stream) {
  stream.seek(0);
  const TagLib::ByteVector bytes = stream.readBlock(static_cast<unsigned long>(stream.length()));
  return std::string(bytes.data(), bytes.size());
}

TEST(ByteBufferStream, InsertsThatReachPastTheEndGiveWhatTheyGiveInAFile) {
  const std::string original = "abcdefgh";
  const fs::path path = fs::temp_directory_path() / ("byte-buffer-stream-" + std::to_string(::getpid()) + ".ogg");
  std::ofstream(path, std::ios::binary) << original;
  struct Case {
    const char* what;
    const char* data;
    unsigned long start;
    unsigned long replace;
    std::string expected;
  };
  // With eight bytes to start from, an insert of two at 11 leaves a gap of three that must read as
  // zeros: 8 + 3 + 2 = 13. That length is passed explicitly because a string built from the bare
  // literal would end at the first zero.
  for (const Case& c : {
           Case{"within", "XY", 2, 3, "abXYfgh"},
           Case{"a replace past the end, growing", "XYZ", 6, 10, "abcdefXYZ"},
           Case{"a replace past the end, shrinking", "X", 5, 40, "abcdeX"},
           Case{"at the end", "XY", 8, 5, "abcdefghXY"},
           Case{"growing where the bytes replaced pass the end", "VWXYZ", 7, 2, "abcdefgVWXYZ"},
           Case{"past the end", "XY", 11, 0, std::string("abcdefgh\0\0\0XY", 13)},
           Case{"past the end, replacing", "XY", 11, 2, std::string("abcdefgh\0\0\0XY", 13)},
       }) {
    ByteBufferStream buffer(TagLib::ByteVector(original.data(), static_cast<unsigned int>(original.size())));
    buffer.insert(TagLib::ByteVector(c.data), c.start, c.replace);
    // Every case reopens the file, and its expected text counts on the original eight bytes still
    // being there after the inserts before it.
    const int file = ::open(path.c_str(), O_RDONLY);
    EditStream onFile(file, original.size(), path.string(), false);
    onFile.insert(TagLib::ByteVector(c.data), c.start, c.replace);
    EXPECT_EQ(contentOf(buffer), c.expected) << c.what;
    EXPECT_EQ(contentOf(onFile), c.expected) << c.what;
    ::close(file);
  }
  fs::remove(path);
}

}  // namespace
