/*
 * Checks how file paths are taken out of free text: scrubText puts a hash token in place of each
 * path, fileWhere names the sort of place the first path lies in, and fingerprintText reduces a
 * message to a shape that stays equal when paths, numbers and quoted texts change. The tests are
 * tables of inputs and expected results. Expected tokens are built with pathHash itself, so the
 * last test pins that function to fixed values.
 */
#include "engine/core/reports/path_scrubbing.h"

#include <gtest/gtest.h>

#include <string>

namespace reports = tessaro::audio_engine::reports;

namespace {

std::string token(std::string_view path) { return "<path:" + reports::pathHash(path) + ">"; }

TEST(PathScrubbing, PathsAreFoundWhereTheyStartAndEnd) {
  // Spaces don't end a bare path, which is why "x.flac failed" is taken whole, but a colon
  // followed by a space does. A comma ends it only after a known extension: ".mp3," splits two
  // paths, while "notes.txt, then retry" stays one. A closing parenthesis ends it unless it was
  // opened inside the path, as in "a(1)". In "aC:\x" the letter before the C rules out a drive, so
  // the path starts at the backslash.
  const struct {
    std::string text;
    std::vector<std::string> paths;  // in order
  } cases[] = {
      {"cannot open C:\\Users\\someone\\Music\\iTunes\\a b.mp3: access denied",
       {"C:\\Users\\someone\\Music\\iTunes\\a b.mp3"}},
      {"file 'D:\\Sets\\Club's Set.wav' is missing", {"D:\\Sets\\Club's Set.wav"}},
      {"loading /Users/someone/Library/CloudStorage/OneDrive-Personal/x.flac failed",
       {"/Users/someone/Library/CloudStorage/OneDrive-Personal/x.flac failed"}},
      {"(C:\\tmp\\x.wav)", {"C:\\tmp\\x.wav"}},
      {"(C:\\a(1)\\x.wav)", {"C:\\a(1)\\x.wav"}},
      {"open C:\\a\\x.mp3, C:\\a\\y.mp3", {"C:\\a\\x.mp3", "C:\\a\\y.mp3"}},
      {"open C:\\a\\notes.txt, then retry", {"C:\\a\\notes.txt, then retry"}},
      {"see:/tmp/x", {"/tmp/x"}},
      {"aC:\\x", {"\\x"}},
      {"said \"/a/b\" twice", {"/a/b"}},
      {"key=/a/b:c: next", {"/a/b:c"}},
      {"'/a/it's'", {"/a/it's"}},
      {"'/a/x.wav' and 'y'", {"/a/x.wav"}},
      {"'/a/b' and 'c' then", {"/a/b' and 'c"}},  // no known extension: the last apostrophe on the line
      {"'/a/b\nnext", {"/a/b"}},                   // no closing apostrophe: the plain form
      // A path also starts a line and follows "[", "{", "<", "," and ";".
      {"first line\n/second/line.wav", {"/second/line.wav"}},
      {"[/a/x.wav]", {"/a/x.wav]"}},
      {"{/a}", {"/a}"}},
      {"<C:\\x.wav>", {"C:\\x.wav>"}},
      {"a,/b;/c", {"/b;/c"}},
      {"x;/c", {"/c"}},
      {"no path here: a/b and c\\d", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string expected = c.text;
    // Moves past each token put in, so the next search can't match inside it or find the same
    // place twice.
    std::size_t searchFrom = 0;
    for (const std::string& path : c.paths) {
      const std::size_t at = expected.find(path, searchFrom);
      // Catches a table row whose path isn't in its text, before replace is called with npos.
      ASSERT_NE(at, std::string::npos);
      expected.replace(at, path.size(), token(path));
      searchFrom = at + token(path).size();
    }
    EXPECT_EQ(reports::scrubText(c.text), expected);
    // A place is reported exactly when the text holds at least one path.
    EXPECT_EQ(reports::fileWhere(c.text).has_value(), !c.paths.empty());
  }
}

TEST(PathScrubbing, PlacesOfTheFirstPath) {
  const struct {
    const char* text;
    const char* place;
  } cases[] = {
      {"cannot open C:\\Users\\someone\\Music\\iTunes\\a b.mp3: access denied", "music-library"},
      {"file 'D:\\Sets\\Club's Set.wav' is missing", "volumes"},
      {"loading /Users/someone/Library/CloudStorage/OneDrive-Personal/x.flac failed", "cloudstorage:onedrive"},
      {"\\\\?\\UNC\\server\\share\\x.wav", "volumes"},
      {"\\\\server\\share\\x.wav", "volumes"},
      {"//server/share/x.wav", "volumes"},
      {"\\\\?\\C:\\Users\\a\\Desktop\\x.wav", "desktop"},
      {"C:\\Program Files\\x.dll", "other"},
      {"/home/public/x", "other"},
      {"/home/someone", "other"},
      {"/home/someone/x.wav", "home"},
      {"/home/someone/Music/x.wav", "music"},
      {"/home/someone/Music/Music/x.wav", "music-library"},
      {"/Users/someone/Library/Mobile Documents/x", "icloud"},
      {"/Users/someone/Library/CloudStorage/Dropbox/x", "cloudstorage:dropbox"},
      {"/Users/someone/Library/CloudStorage/GoogleDrive-me@x/x", "cloudstorage:googledrive"},
      {"/Users/someone/Library/CloudStorage/Box-Box/x", "cloudstorage:box"},
      {"/Users/someone/Library/CloudStorage/pCloud/x", "cloudstorage:other"},
      {"/Users/someone/Library/Caches/x", "home"},
      {"/Users/someone/iCloud Drive/x", "icloud"},
      {"C:\\Users\\someone\\OneDrive - Work\\x", "cloudstorage:onedrive"},
      {"C:\\Users\\someone\\Dropbox (Team)\\x", "cloudstorage:dropbox"},
      {"C:\\Users\\someone\\Dropboxes\\x", "home"},
      {"C:\\Users\\someone\\Google Drive\\x", "cloudstorage:googledrive"},
      {"C:\\Users\\someone\\Documents\\x", "documents"},
      {"C:\\Users\\someone\\Downloads\\x", "downloads"},
      {"C:\\Users\\Public\\x.wav", "other"},
      {"C:\\Users\\", "other"},
      {"E:\\x.wav", "volumes"},
      {"/Volumes/USB/x.wav", "volumes"},
      {"/media/usb/x.wav", "volumes"},
      {"/mnt/x.wav", "volumes"},
      {"/run/media/someone/x.wav", "volumes"},
      {"/run/user/x.wav", "other"},
      {"see:/tmp/x", "other"},
      {"first /tmp/x then C:\\Users\\a\\Desktop\\y", "other"},
  };
  for (const auto& c : cases) EXPECT_EQ(reports::fileWhere(c.text), c.place) << c.text;
  EXPECT_EQ(reports::fileWhere("nothing"), std::nullopt);
}

TEST(PathScrubbing, MessageShapes) {
  // A number that starts with a digit runs on through hex letters, dots and hyphens, so 1.2.3-rc1
  // becomes #rc#: the hyphen is absorbed, the r stops it. A long run of hex letters with a digit
  // in it collapses whole, as abcdef12 does, while the short abc1 keeps its letters and "decade",
  // without a digit, stays a word. Quoted text becomes <text> even if it looks like a path, but a
  // lone quote changes nothing.
  const struct {
    const char* text;
    const char* shape;
  } cases[] = {
      {"cannot open C:\\Users\\someone\\Music\\iTunes\\a b.mp3: access denied", "cannot open <path>: access denied"},
      {"took 12.5 ms", "took # ms"},
      {"id 0x1f", "id #x#"},
      {"hash deadbeef12", "hash #"},
      {"decade and face added", "decade and face added"},
      {"abc1", "abc#"},
      {"-5 dB", "-# dB"},
      {"on 2024-05-01 at 12:30:01.5", "on # at #:#:#"},
      {"version 1.2.3-rc1", "version #rc#"},
      {"track \"My /Song\" failed", "track \"<text>\" failed"},
      {"one \" only", "one \" only"},
      {"uuid 123e4567-e89b-12d3", "uuid #"},
      {"beef1234 then", "# then"},
      {"abcdef12", "#"},
      {"abcdefgh", "abcdefgh"},
  };
  for (const auto& c : cases) EXPECT_EQ(reports::fingerprintText(c.text), c.shape) << c.text;
}

TEST(PathScrubbing, HashesExtensionsAndFolders) {
  // These literals must hold across runs and builds. A changed hash would go unnoticed by the
  // other tests, since token() would change with it.
  EXPECT_EQ(reports::pathHash(""), "cbf29ce484222325");
  EXPECT_EQ(reports::pathHash("a"), "af63dc4c8601ec8c");
  EXPECT_EQ(reports::pathHash("/a/x.wav"), reports::pathHash("/a/x.wav"));
  EXPECT_NE(reports::pathHash("/a/x.wav"), reports::pathHash("/a/y.wav"));
  for (const char* known : {"x.WAV", "/a/b.Mp3", "c:\\d\\e.onnx", "f.tmp", "g.pt"}) EXPECT_TRUE(reports::hasKnownExtension(known)) << known;
  // The extension has to end the text and belong to the last part: a trailing space or a dot in a
  // folder name, as in "/a.wav/b", doesn't count. Case is ignored, as "x.WAV" above shows.
  for (const char* unknown : {"x.txt", "/a/b.", "/a/", "", "noextension", "/a.wav/b", "x.wav "}) {
    EXPECT_FALSE(reports::hasKnownExtension(unknown)) << unknown;
  }
  // Yields the folders only, in lower case and without the file name; the drive counts as a
  // folder.
  EXPECT_EQ(reports::splitPath("C:\\Users\\someone\\Music\\x.mp3"),
            (std::vector<std::string>{"c:", "users", "someone", "music"}));
  // Doubled separators leave no empty parts, and the trailing one makes "share" a folder and not a
  // file name.
  EXPECT_EQ(reports::splitPath("//server//share/"), (std::vector<std::string>{"server", "share"}));
  EXPECT_TRUE(reports::splitPath("file").empty());
  // No folders at all is classed as "home", which matches a file lying directly in a user's
  // folder.
  EXPECT_EQ(reports::folderClass({}), "home");
}

}  // namespace
