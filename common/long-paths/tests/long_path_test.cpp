/*
 * Checks the path rules as pure text, so Windows paths can be tested on any system with a fixed
 * current directory. Inputs are built to a known length around the 260-unit threshold, and
 * expected results are spelled out or derived from the input by simple replacement. Conversion
 * from UTF-8, the prefixing of long paths and the resolution to an absolute path are covered in
 * turn.
 */
#include "common/long-paths/long_path.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace tessaro::paths {
namespace {

const std::u16string kCurrent = u"C:\\work\\music";

std::string repeat(std::string_view text, std::size_t count) {
  std::string result;
  for (std::size_t i = 0; i < count; ++i) result += text;
  return result;
}

// Right for ASCII only, where one byte is one UTF-16 unit; other text goes through utf8ToUtf16.
std::u16string widen(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

TEST(Utf8ToUtf16, ConvertsEveryPlane) {
  EXPECT_EQ(utf8ToUtf16(""), u"");
  // One character of each UTF-8 length, 1 to 4 bytes: ten bytes become five units, as the last
  // takes a surrogate pair.
  EXPECT_EQ(utf8ToUtf16("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5"), u"a\u00E9\u20AC\U0001F3B5");
}

TEST(Utf8ToUtf16, RefusesEveryMalformedSequence) {
  const char* malformed[] = {
      "\x80",              // continuation without a lead
      "\xC3",              // truncated
      "\xC0\xAF",          // overlong slash
      "\xE0\x80\xAF",      // overlong slash, three bytes
      "\xED\xA0\x80",      // encoded surrogate
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xFF",              // never a lead
      "ok\xE2\x82",        // truncated at the end
  };
  for (const char* text : malformed) {
    try {
      utf8ToUtf16(text);
      ADD_FAILURE() << "accepted " << text;
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code(), std::error_code(EILSEQ, std::system_category()));
    }
  }
}

TEST(WindowsLongPath, ShortPathsComeBackUnchanged) {
  // 129 times 2 plus 1 is 259, the longest path left alone; its forward slashes stay as well.
  const std::string relative259 = repeat("a/", 129) + "b";
  ASSERT_EQ(relative259.size(), 259u);
  EXPECT_EQ(windowsLongPath(relative259, kCurrent), widen(relative259));
  EXPECT_EQ(windowsLongPath("", kCurrent), u"");
}

TEST(WindowsLongPath, ThresholdCountsUtf16UnitsNotBytes) {
  std::string path = "C:\\";
  // With the drive's three characters this makes 200 units but 397 bytes, so counting bytes would
  // wrongly prefix it.
  for (int i = 0; i < 197; ++i) path += "\xC3\xA9";  // 197 units, 394 bytes
  ASSERT_GT(path.size(), 300u);
  EXPECT_EQ(windowsLongPath(path, kCurrent), utf8ToUtf16(path));
}

TEST(WindowsLongPath, LongPathsBecomeAbsoluteAndPrefixed) {
  const std::string relative260 = repeat("a/", 129) + "bc";
  ASSERT_EQ(relative260.size(), 260u);
  std::u16string expected = u"\\\\?\\C:\\work\\music";
  for (int i = 0; i < 129; ++i) expected += u"\\a";
  expected += u"\\bc";
  EXPECT_EQ(windowsLongPath(relative260, kCurrent), expected);

  const std::string driveSlashes = "D:/" + repeat("folder/", 42) + "x.mp3";
  ASSERT_GE(driveSlashes.size(), 300u);
  std::u16string withBackslashes = widen(driveSlashes);
  for (char16_t& unit : withBackslashes) unit = unit == u'/' ? u'\\' : unit;
  EXPECT_EQ(windowsLongPath(driveSlashes, kCurrent), u"\\\\?\\" + withBackslashes);
}

TEST(WindowsLongPath, NetworkPathsGetTheUncPrefix) {
  const std::string network = "\\\\server\\share\\" + repeat("folder\\", 41) + "x.flac";
  ASSERT_GE(network.size(), 300u);
  EXPECT_EQ(windowsLongPath(network, kCurrent), u"\\\\?\\UNC\\" + widen(network.substr(2)));
}

TEST(WindowsLongPath, ExtendedPathsComeBackUnchanged) {
  for (std::string prefix : {"\\\\?\\", "\\??\\", "\\\\.\\"}) {
    // The slashes and ".." segments would be rewritten by resolution, so equality shows that these
    // 308 units skipped it.
    const std::string path = prefix + "C:/" + repeat("x/../", 60) + "y";
    EXPECT_EQ(windowsLongPath(path, kCurrent), widen(path)) << prefix;
  }
  // Forward slashes are not an extended prefix.
  const std::string forward = "//?/C:/" + repeat("x/", 140);
  EXPECT_TRUE(windowsLongPath(forward, kCurrent).starts_with(u"\\\\?\\UNC\\"));
}

TEST(WindowsLongPath, InvalidUtf8ThrowsInsteadOfOpeningAnotherFile) {
  // The path is short, so the throw also shows that text is validated before its length is
  // considered.
  EXPECT_THROW(windowsLongPath("C:\\music\\\xC3(.mp3", kCurrent), std::system_error);
}

TEST(WindowsFullPathName, ResolvesLikeTheSystem) {
  struct Case {
    std::u16string_view path;
    std::u16string_view expected;
  } cases[] = {
      {u"song.mp3", u"C:\\work\\music\\song.mp3"},
      {u"..\\..\\..\\..\\x", u"C:\\x"},
      {u".\\a\\.\\b\\..\\c", u"C:\\work\\music\\a\\c"},
      {u"\\root.mp3", u"C:\\root.mp3"},
      {u"c:relative", u"C:\\work\\music\\relative"},
      {u"E:relative", u"E:\\relative"},
      {u"E:/a//b/", u"E:\\a\\b\\"},
      {u"\\\\srv\\share\\a\\..\\..\\b", u"\\\\srv\\share\\b"},
  };
  // Climbing stops at the root: four ".." from two folders deep still give C:\x. A drive-relative
  // path uses the current directory only when the drive matches, ignoring case; E: starts at its
  // root.
  for (const Case& test : cases) {
    EXPECT_EQ(windowsFullPathName(test.path, kCurrent), test.expected);
  }
  EXPECT_EQ(windowsFullPathName(u"x", u"\\\\srv\\share\\dir"), u"\\\\srv\\share\\dir\\x");
  EXPECT_EQ(windowsFullPathName(u"\\x", u"\\\\srv\\share\\dir"), u"\\\\srv\\share\\x");
}

}  // namespace
}  // namespace tessaro::paths
