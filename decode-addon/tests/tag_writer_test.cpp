#include "decode-addon/tags/tag_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fixture_files.h"

namespace {

struct BufferWrite {
  std::vector<std::uint8_t> result;
  std::string error;
};

BufferWrite writeToBuffer(const std::uint8_t* bytes, std::size_t length, const AudioTags& tags) {
  BufferWrite write;
  write.result = writeTagsToBuffer(bytes, length, tags, write.error, 4);
  return write;
}

AudioTags titled(const std::string& title) {
  AudioTags tags;
  tags.title = title;
  return tags;
}

TEST(WriteTagsToBuffer, RefusesAnEmptyOrMissingBuffer) {
  const std::uint8_t byte = 'I';
  const struct {
    const std::uint8_t* bytes;
    std::size_t length;
  } cases[] = {{nullptr, 0}, {nullptr, 16}, {&byte, 0}};
  for (const auto& c : cases) {
    const BufferWrite write = writeToBuffer(c.bytes, c.length, titled("x"));
    EXPECT_EQ(write.error, "Input buffer is empty or invalid") << c.length;
    EXPECT_TRUE(write.result.empty()) << c.length;
  }
}

// Every failed write hands back the input bytes unchanged.
TEST(WriteTagsToBuffer, FailedWritesReturnTheInput) {
  const fixtures::FixtureFolder folder("tag_writer");
  const std::string text = "not audio at all, not at all";
  const std::vector<std::uint8_t> junk(text.begin(), text.end());
  BufferWrite write = writeToBuffer(junk.data(), junk.size(), titled("x"));
  EXPECT_EQ(write.error, "Unable to parse audio buffer");
  EXPECT_EQ(write.result, junk);

  // An MP4 item under a key that TagLib cannot save is refused rather than lost.
  const std::vector<std::uint8_t> m4a =
      fixtures::readBytes(folder.generate("tone.m4a", "sine=duration=0.3", "-c:a aac"));
  AudioTags tags = titled("Lost");
  tags.geob.push_back({{1, 2, 3}, "", "Cue Markers", ""});
  write = writeToBuffer(m4a.data(), m4a.size(), tags);
  EXPECT_EQ(write.error, "Failed to save tags: the MP4 item \"Cue Markers\" cannot be stored");
  EXPECT_EQ(write.result, m4a);

  write = writeToBuffer(m4a.data(), m4a.size(), titled("Kept"));
  EXPECT_EQ(write.error, "");
  EXPECT_NE(write.result, m4a);
}

}  // namespace
