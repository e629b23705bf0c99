// Track paths on a device and the analysis folders their hashes give.
#include <gtest/gtest.h>

#include "rekordbox-addon/usb/usb_path.h"

namespace tessaro::exporter::rekordbox {
namespace {

// The path is normalised before it is hashed, so two spellings of one path give one folder. The
// word "refused" cannot be mistaken for a folder, since the folders expected here start with
// "/PIONEER".
std::string folderOf(std::u16string_view path) {
  const std::optional<std::u16string> normalised = normaliseUsbPath(path);
  return normalised ? usbAnlzFolder(*normalised) : "refused";
}

TEST(UsbPath, NormalisesSeparatorsAndRefusesDotComponents) {
  struct Case {
    std::u16string input;
    std::optional<std::u16string> expected;
  };
  // A missing leading slash is added, a run of slashes and backslashes becomes one slash, and a
  // trailing slash stays. Only a component that is exactly "." or ".." is refused, so "..mp3",
  // ".hidden" and "..." pass as names.
  const std::vector<Case> cases = {
      {u"Contents/Artist/Track.mp3", u"/Contents/Artist/Track.mp3"},
      {u"\\Contents\\Artist\\Track.mp3", u"/Contents/Artist/Track.mp3"},
      {u"Contents//Artist\\/Track.mp3", u"/Contents/Artist/Track.mp3"},
      {u"/Contents/Artist/Track.mp3", u"/Contents/Artist/Track.mp3"},
      {u"Tracks/", u"/Tracks/"},
      {u"/", u"/"},
      {u"Contents/..mp3", u"/Contents/..mp3"},
      {u"Contents/.hidden", u"/Contents/.hidden"},
      {u"a..b/x./...", u"/a..b/x./..."},
      {u"Contents/../Track.mp3", std::nullopt},
      {u"./Track.mp3", std::nullopt},
      {u"a/.", std::nullopt},
      {u"..", std::nullopt},
      {u"a/b\\..\\c", std::nullopt},
      {std::u16string(u"a\0/..", 5), std::nullopt},  // components after a zero unit count too
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normaliseUsbPath(c.input), c.expected);
    EXPECT_EQ(usbPathRefusal(c.input), c.expected ? UsbPathRefusal::None : UsbPathRefusal::DotComponent);
  }
}

TEST(UsbPath, RefusesPathsThatLeaveTheDeviceRoot) {
  // Two separators at the start are refused in either kind or mixed, though the same pair further
  // in collapses to one. A drive letter needs no separator after its colon to be refused.
  for (std::u16string_view path : {u"C:\\Music\\Track.mp3", u"c:Track.mp3", u"\\\\server\\share\\Track.mp3",
                                   u"//server/share/Track.mp3", u"\\\\?\\C:\\Track.mp3", u"\\/Track.mp3"}) {
    EXPECT_EQ(normaliseUsbPath(path), std::nullopt);
    EXPECT_EQ(usbPathRefusal(path), UsbPathRefusal::AbsoluteEscape);
  }
  // A colon further in is an ordinary character of a name.
  EXPECT_EQ(normaliseUsbPath(u"Mixes/Live: Set.mp3"), u"/Mixes/Live: Set.mp3");
}

TEST(UsbPath, FolderHashesMatchTheDevice) {
  struct Case {
    std::u16string input;
    const char* folder;
  };
  // Rows that normalise to the same path share a folder. "a.mp3" and "A.mp3" do not: letter case
  // goes into the hash.
  const std::vector<Case> cases = {
      {u"Contents/Artist/Track.mp3", "/PIONEER/USBANLZ/P039/0002BFA3"},
      {u"Contents\\Artist\\Track.mp3", "/PIONEER/USBANLZ/P039/0002BFA3"},
      {u"Contents//Artist\\Track.mp3", "/PIONEER/USBANLZ/P039/0002BFA3"},
      {u"a.mp3", "/PIONEER/USBANLZ/P027/0002F047"},
      {u"/a.mp3", "/PIONEER/USBANLZ/P027/0002F047"},
      {u"A.mp3", "/PIONEER/USBANLZ/P05F/00015AFF"},
      {u"Tracks/", "/PIONEER/USBANLZ/P01B/00009BA5"},
      {u"Contents/Caf\u00e9.mp3", "/PIONEER/USBANLZ/P010/0000CF32"},
      // Decomposed text hashes differently: callers compose it first.
      {u"Contents/Cafe\u0301.mp3", "/PIONEER/USBANLZ/P00B/00024D9D"},
      {u"Contents/Bj\u00f6rk/J\u00f3ga.flac", "/PIONEER/USBANLZ/P01B/00005FAD"},
      // Outside the Basic Multilingual Plane: both surrogate units take part.
      {u"Contents/\U0001D11E.mp3", "/PIONEER/USBANLZ/P00D/000209D1"},
  };
  for (const Case& c : cases) EXPECT_EQ(folderOf(c.input), c.folder);
}

TEST(UsbPath, HashStopsAtAZeroUnitAndStaysInRange) {
  // The lengths 10 and 11 are given because a plain literal would end at the zero unit.
  // Normalising keeps the tail, but the hash ignores it, so the folder is that of "a.mp3".
  const std::u16string withZero(u"a.mp3\0tail", 10);
  EXPECT_EQ(normaliseUsbPath(withZero), std::u16string(u"/a.mp3\0tail", 11));
  EXPECT_EQ(folderOf(withZero), "/PIONEER/USBANLZ/P027/0002F047");

  std::u16string path = u"/";
  for (char16_t unit = 1; unit < 2000; ++unit) {
    path.push_back(unit);
    const std::string folder = usbAnlzFolder(path);
    // The size is asserted first because substr throws when it starts past the end. Both parts are
    // upper-case hexadecimal of fixed width, so comparing them as text orders them as numbers.
    ASSERT_EQ(folder.size(), 30u);
    EXPECT_LE(folder.substr(17, 4), "P07F");
    EXPECT_LE(folder.substr(22), "00030D42");
  }
}

}  // namespace
}  // namespace tessaro::exporter::rekordbox
