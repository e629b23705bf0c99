/*
 * Feeds PNG files to decodePng and readPngFile and compares the pixels or the exact error text.
 * Most files come from a JSON spec, which the fixture hands to writePngFixture and reads back as
 * bytes, so a malformed file is as easy to state as a good one; a few inputs are written by hand.
 * The cases cover colour types, row filters, refused formats, size limits and data that inflates
 * to more than its header allows.
 */
#include "engine/video/gl/images/png_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "engine/video/gl/tests/test_context.h"

namespace tessaro::audio_engine::video {
namespace {

namespace fs = std::filesystem;

// Each test runs on a new object, so it has its own folder and starts with an empty error_.
// Fixtures of the same name overwrite one another, which does no harm as each is read back before
// the next is written.
class PngReader : public ::testing::Test {
 protected:
  // Writes a fixture with Debian's python3 and zlib and answers its bytes.
  std::string fixture(const std::string& spec, const std::string& name = "picture.png") {
    const fs::path path = folder_.path() / name;
    // An ASSERT can't stand in a function that returns a value. After a failure here the test goes
    // on with what the file holds, or with an empty string if there is no file.
    EXPECT_TRUE(testing::writePngFixture(path, spec)) << spec;
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

  std::optional<RgbaImage> decode(const std::string& spec) {
    // Text left by an earlier case of the same loop must not pass for this one's error.
    error_.clear();
    return decodePng(fixture(spec), error_);
  }

  testing::TempFolder folder_;
  std::string error_;
};

// Takes int so that the lists can be plain numbers; they have to lie within 0 to 255, as others
// would wrap.
std::vector<std::uint8_t> bytes(std::initializer_list<int> values) {
  return std::vector<std::uint8_t>(values.begin(), values.end());
}

TEST_F(PngReader, ConvertsEachColourTypeToRgba) {
  struct Case {
    const char* spec;
    int width, height;
    std::vector<std::uint8_t> rgba;
  };
  // In the last case index 0 picks 0a0b0c, which is 10, 11, 12, with alpha 0x80 = 128, and index 1
  // picks 141516, which is 20, 21, 22. In the second, 10802040 is two pixels: grey 16 with alpha
  // 128 and grey 32 with alpha 64.
  const Case cases[] = {
      {R"({"width":1,"height":1,"colour":0,"pixels":"07"})", 1, 1, bytes({7, 7, 7, 255})},
      {R"({"width":2,"height":1,"colour":4,"pixels":"10802040"})", 2, 1, bytes({16, 16, 16, 128, 32, 32, 32, 64})},
      {R"({"width":1,"height":2,"colour":2,"pixels":"010203040506"})", 1, 2, bytes({1, 2, 3, 255, 4, 5, 6, 255})},
      {R"({"width":1,"height":1,"colour":6,"pixels":"0a141e28"})", 1, 1, bytes({10, 20, 30, 40})},
      // A grey picture's tRNS is ignored.
      {R"({"width":1,"height":1,"colour":0,"pixels":"07","trns":"0007"})", 1, 1, bytes({7, 7, 7, 255})},
      // Palette index 1 behind a one-entry tRNS table is opaque; a second PLTE replaces the first.
      {R"({"width":2,"height":1,"colour":3,"pixels":"0001","palettes":["ffffff","0a0b0c141516"],"trns":"80"})", 2, 1,
       bytes({10, 11, 12, 128, 20, 21, 22, 255})},
  };
  for (const Case& test : cases) {
    const auto image = decode(test.spec);
    // Has to be an ASSERT, since the lines below read through image.
    ASSERT_TRUE(image) << test.spec << ": " << error_;
    EXPECT_EQ(image->width, test.width);
    EXPECT_EQ(image->height, test.height);
    EXPECT_EQ(image->pixels, test.rgba) << test.spec;
  }
}

TEST_F(PngReader, UndoesEveryRowFilter) {
  // 3 x 4 RGBA with varied bytes, each row under another filter (None, Sub, Up, Average, Paeth).
  std::string pixels;
  std::vector<std::uint8_t> expected;
  // 3 pixels of 4 bytes in 5 rows make 60 bytes. They run 41, 114, 187, 4 and so on; as 73 is odd,
  // no value repeats within 256 steps, so a byte taken from the wrong neighbour shows.
  for (int i = 0; i < 3 * 5 * 4; ++i) {
    const int value = (i * 73 + 41) % 256;
    expected.push_back(static_cast<std::uint8_t>(value));
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", value);
    pixels += hex;
  }
  // The lists that start with 4 or 3 put Paeth or Average on the first row, where the row above
  // counts as zeros.
  for (const char* filters : {"[0,1,2,3,4]", "[4,3,2,1,0]", "[4]", "[3]"}) {
    const auto image = decode(std::string(R"({"width":3,"height":5,"colour":6,"pixels":")") + pixels +
                              R"(","filters":)" + filters + "}");
    ASSERT_TRUE(image) << error_;
    EXPECT_EQ(image->pixels, expected) << filters;
  }
  // Split over several IDAT chunks, and without IEND, it decodes the same.
  const auto split =
      decode(std::string(R"({"width":3,"height":5,"colour":6,"idat_chunks":4,"no_iend":true,"pixels":")") + pixels +
             R"(","filters":[4]})");
  ASSERT_TRUE(split) << error_;
  EXPECT_EQ(split->pixels, expected);
}

TEST_F(PngReader, RefusesWhatItDoesNotRead) {
  struct Case {
    const char* spec;
    const char* error;
  };
  // Several cases sit just past a limit. The palette 000000111111 has entries 0 and 1, and the
  // second pixel asks for 2. The raw row 050102 starts with filter 5, where PNG defines 0 to 4.
  // The width 32769 is one over the longest side, and 2147483648 is 2^31, which doesn't fit a
  // signed 32-bit int.
  const Case cases[] = {
      {R"({"width":1,"height":1,"colour":2,"depth":16,"pixels":"000000000000"})",
       "a PNG this doesn't read (bit depth 16, colour type 2)"},
      {R"({"width":1,"height":1,"colour":6,"interlace":1,"pixels":"00000000"})",
       "a PNG this doesn't read (bit depth 8, colour type 6, interlaced)"},
      {R"({"width":1,"height":1,"colour":5,"pixels":"00"})", "a PNG this doesn't read (bit depth 8, colour type 5)"},
      {R"({"width":1,"height":1,"colour":3,"pixels":"00"})", "a PNG this doesn't read (bit depth 8, colour type 3)"},
      {R"({"width":2,"height":1,"colour":3,"pixels":"0002","palettes":["000000111111"]})",
       "a PNG pixel outside its palette"},
      {R"({"width":0,"height":1,"colour":0,"pixels":""})", "a PNG without a valid size"},
      {R"({"width":32769,"height":1,"colour":0,"raw_rows":"00"})", "a PNG without a valid size"},
      {R"({"width":2147483648,"height":1,"colour":0,"raw_rows":"00"})", "a PNG without a valid size"},
      {R"({"width":2,"height":1,"colour":0,"pixels":"0102","extra":1})", "a PNG whose image data doesn't inflate"},
      {R"({"width":2,"height":1,"colour":0,"pixels":"0102","extra":-1})", "a PNG whose image data doesn't inflate"},
      {R"({"width":2,"height":1,"colour":0,"raw_rows":"050102"})", "a PNG with an unknown row filter"},
      {R"({"width":1,"height":1,"colour":0,"pixels":"07","truncate":13})", "a PNG chunk runs past the end of the file"},
  };
  for (const Case& test : cases) {
    EXPECT_FALSE(decode(test.spec)) << test.spec;
    EXPECT_EQ(error_, test.error) << test.spec;
  }
}

TEST_F(PngReader, RefusesShortAndForeignInputs) {
  std::string error;
  EXPECT_FALSE(decodePng("GIF89a", error));
  EXPECT_EQ(error, "not a PNG");
  // The length is given because a std::string made from the literal alone would end at the first
  // NUL. 8 bytes of signature, 4 of chunk length and 4 of chunk type make 16: a whole signature,
  // but IEND where the header with the size belongs.
  EXPECT_FALSE(decodePng(std::string("\x89PNG\r\n\x1a\n\0\0\0\0IEND", 16), error));
  EXPECT_EQ(error, "a PNG without a valid size");
}

TEST_F(PngReader, APictureOverItsPixelCapIsRefusedBeforeInflating) {
  // 32768 x 32768 passes the side check; its pixel count (and any 32-bit size of it) overflows.
  EXPECT_FALSE(decode(R"({"width":32768,"height":32768,"colour":6,"raw_rows":"00"})"));
  // 32768 * 32768 is 2^30 pixels, and at 4 bytes each 2^32 bytes, which is 0 in 32 bits.
  EXPECT_EQ(error_, "a PNG too large to read (32768 x 32768 pixels)");
  EXPECT_FALSE(decode(R"({"width":8193,"height":8192,"colour":0,"raw_rows":"00"})"));
  // One column over the cap of 8192 * 8192 = 67108864 pixels.
  EXPECT_EQ(error_, "a PNG too large to read (8193 x 8192 pixels)");
  // At the cap it is read as far as its data goes.
  EXPECT_FALSE(decode(R"({"width":8192,"height":8192,"colour":0,"raw_rows":"00"})"));
  // This error comes from a later step than the cap, which shows that 8192 x 8192 got past it.
  EXPECT_EQ(error_, "a PNG whose image data doesn't inflate");
}

TEST_F(PngReader, AZipBombInflatesNoFurtherThanTheHeaderPromises) {
  // 64 MiB of zeros behind a 16 x 16 grey header: a file of some 64 KiB.
  const std::string file = fixture(R"({"width":16,"height":16,"colour":0,"bomb":67108864})");
  EXPECT_LT(file.size(), 200u * 1024);
  // Started after the fixture is written, so the script's own time isn't counted. A row is a
  // filter byte and 16 grey bytes, so 16 rows make the 272 bytes named below.
  const auto start = std::chrono::steady_clock::now();
  std::string error;
  EXPECT_FALSE(decodePng(file, error));
  EXPECT_EQ(error, "a PNG whose image data doesn't inflate");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << "it stopped at 272 bytes";
}

TEST_F(PngReader, FilesNameTheirPathInFailures) {
  // Called for the file it leaves in the folder; the bytes it returns aren't needed.
  fixture(R"({"width":1,"height":1,"colour":0,"pixels":"07"})", "grey.png");
  std::string error;
  const auto image = readPngFile(folder_.path() / "grey.png", error);
  ASSERT_TRUE(image) << error;
  EXPECT_EQ(image->pixels, bytes({7, 7, 7, 255}));

  std::ofstream(folder_.path() / "text.png") << "hello";
  // error isn't cleared between these calls, so the comparisons also show that a failure replaces
  // the earlier text.
  EXPECT_FALSE(readPngFile(folder_.path() / "text.png", error));
  EXPECT_EQ(error, "not a PNG (" + (folder_.path() / "text.png").string() + ")");
  EXPECT_FALSE(readPngFile(folder_.path() / "absent.png", error));
  EXPECT_EQ(error, "cannot open " + (folder_.path() / "absent.png").string());
}

}  // namespace
}  // namespace tessaro::audio_engine::video
