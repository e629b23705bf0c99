/*
 * Checks writeTagsToBuffer by reading the returned bytes and the error text together: a refusal
 * leaves a message, a success leaves the error empty. The inputs run from buffers without bytes,
 * through bytes that do not parse and an MP4 item that cannot be saved, to a WAV file with damaged
 * chunks. One M4A is generated when the test runs and also serves as the case that succeeds.
 */
#include "decode-addon/tags/tag_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fixture_files.h"

namespace {

// Both outputs of one call. The error starts empty and is filled through a reference, so an empty
// string afterwards means that no failure was reported.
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
  // Null with length 16 and a real pointer with length 0 each break one half of the precondition,
  // so checking only the pointer or only the length would not satisfy all three rows.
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
  // The third field is the key that the expected message quotes.
  tags.geob.push_back({{1, 2, 3}, "", "Cue Markers", ""});
  write = writeToBuffer(m4a.data(), m4a.size(), tags);
  EXPECT_EQ(write.error, "Failed to save tags: the MP4 item \"Cue Markers\" cannot be stored");
  EXPECT_EQ(write.result, m4a);

  // The same M4A with only a title is saved, which ties the refusal above to the added item and
  // not to the file.
  write = writeToBuffer(m4a.data(), m4a.size(), titled("Kept"));
  EXPECT_EQ(write.error, "");
  EXPECT_NE(write.result, m4a);
}

// A damaged WAV file whose chunks TagLib's save leaves in a state no reader walks again, with INFO
// fields TagLib does not read (text that is no UTF-8, a second list): refused rather than saved
// without them.
TEST(WriteTagsToBuffer, AWavWhoseSavedChunksCannotTakeTheInfoFieldsTagLibLeavesIsRefused) {
  const std::vector<std::uint8_t> wav = {
    0x52, 0x49, 0x46, 0x46, 0x9a, 0x00, 0x00, 0x00, 0x57, 0x41, 0x56, 0x45, 0x69, 0x64, 0x33, 0x20,
    0x19, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x44, 0xac, 0x00, 0x00, 0x00, 0xed, 0x7b, 0xed,
    0xa0, 0x00, 0x44, 0xac, 0x00, 0x00, 0x88, 0x58, 0x01, 0x00, 0x02, 0x00, 0x10, 0x00, 0x4c, 0x49,
    0x53, 0x54, 0x20, 0x00, 0x00, 0x00, 0x49, 0x4e, 0x46, 0x4f, 0x49, 0x4e, 0x41, 0x4d, 0x06, 0x00,
    0x00, 0x00, 0x54, 0x69, 0x7b, 0xed, 0xa0, 0xed, 0xc5, 0xed, 0xea, 0xed, 0x0f, 0xee, 0x34, 0xee,
    0x59, 0xee, 0x7e, 0xee, 0xa3, 0x00, 0x4c, 0x49, 0x53, 0x54, 0x2a, 0x00, 0x00, 0x00, 0x49, 0x4e,
    0x46, 0x4f, 0x49, 0x4e, 0x41, 0x4d, 0x03, 0x00, 0x00, 0x00, 0x4f, 0x64, 0x64, 0x00, 0x49, 0x41,
    0x52, 0x54, 0x05, 0x00, 0x00, 0x00, 0x6e, 0x61, 0x6d, 0x65, 0x00, 0x00, 0x49, 0x43, 0x4d, 0x54,
    0x04, 0x00, 0x00, 0x00, 0x43, 0x46, 0x46, 0x98, 0x00, 0x00, 0x00, 0x57, 0x41, 0x56, 0x45, 0x4d,
    0x03, 0x00, 0x00, 0x00, 0x4f, 0xed, 0x00, 0x43, 0x4d, 0x54, 0x0a, 0x52, 0x49, 0x46, 0x46, 0x98,
    0x00, 0x00, 0x00, 0x57, 0x41, 0x56, 0x63, 0x00, 0x20, 0x41, 0x45, 0x66, 0x6d, 0x00, 0x74,
  };
  // No tags are passed, so the refusal concerns fields already in the file, not anything being
  // added.
  const BufferWrite write = writeToBuffer(wav.data(), wav.size(), AudioTags());
  EXPECT_EQ(write.error, "Failed to save tags: the WAV file's chunks are too damaged to keep the INFO fields TagLib does not read");
  EXPECT_EQ(write.result, wav);
}

}  // namespace
