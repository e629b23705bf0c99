// The one conversion of outside bytes into JUCE texts: canonical UTF-8 is taken byte for byte and
// survives JUCE's copies, every other form is refused; file data reads as JUCE reads it where JUCE
// writes canonical UTF-8 itself; log texts keep every byte; the environment, the working folder, and
// paths resolved against them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pwd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "effects/foundation/tests/path_surroundings.h"
#include "effects/foundation/text/outside_text.h"

namespace tessaro {
namespace {

using namespace std::string_literals;

// The text's bytes as JUCE holds them, counted to its end.
std::string bytesOf(const juce::String& text) { return std::string(text.toRawUTF8(), text.getNumBytesAsUTF8()); }

TEST(OutsideText, CanonicalUtf8IsTakenAsItIsAndEveryOtherFormRefused) {
  const struct {
    std::string bytes;
    bool taken;
  } cases[] = {
      {"", true},
      {"plain ASCII", true},
      {"G\xC3\xA4in \xE2\x82\xAC \xF0\x9F\x8E\x9B \xF4\x8F\xBF\xBF", true},
      {" \tleading white space", true},
      {"Tso\xC1\x87\xC1\xA1in", false},        // overlong two-byte forms
      {"\xE0\x80\xAF", false},                 // an overlong three-byte "/"
      {"\xF0\x80\x80\xAF", false},             // an overlong four-byte "/"
      {"a\xC0\x80z", false},                   // an overlong null
      {"\xED\xA0\x80", false},                 // a surrogate
      {"\xF4\x90\x80\x80", false},             // above U+10FFFF
      {"\xF8\x88\x80\x80\x80", false},         // a five-byte form
      {"lone \x80 continuation", false},
      {"cut \xE2\x82", false},
      {"Caf\xE9", false},                      // Windows-1252
      {"before\0after"s, false},               // JUCE's texts end at a null
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    const std::optional<juce::String> text = utf8Text(c.bytes);
    ASSERT_EQ(text.has_value(), c.taken);
    if (!c.taken) {
      try {
        requireUtf8Text(c.bytes, "The name");
        ADD_FAILURE() << "taken";
      } catch (const OutsideTextError& error) {
        EXPECT_STREQ(error.what(), "The name is not UTF-8 text");
      }
      continue;
    }
    EXPECT_EQ(bytesOf(*text), c.bytes);
    EXPECT_EQ(bytesOf(requireUtf8Text(c.bytes, "The name")), c.bytes);
    // JUCE's copies are sized by the shortest forms: for a canonical text they hold its bytes.
    EXPECT_EQ(bytesOf(juce::String(juce::CharPointer_UTF8(text->toRawUTF8()))), c.bytes);
    EXPECT_EQ(bytesOf(text->trimStart()), bytesOf(juce::String(c.bytes).trimStart()));
    EXPECT_EQ(bytesOf(*text + "!"), c.bytes + "!");
  }
}

TEST(OutsideText, FileDataReadsAsJuceReadsTextsUnlessJuceWouldKeepAnotherForm) {
  const struct {
    std::string bytes;
    std::optional<std::string> read;
  } cases[] = {
      {"", ""},
      {"line\r\nline", "line\r\nline"},
      {"\xEF\xBB\xBFwith a mark", "with a mark"},
      {"\xEF\xBB\xBF", ""},
      {"\xEF\xBB\xBF\xFF\xFE" "A\0"s, "\xC3\xBF\xC3\xBE" "A"},  // no UTF-16 behind a UTF-8 mark
      {"\xFF\xFEG\0\xE4\0"s, "G\xC3\xA4"},                // UTF-16 little-endian
      {"\xFE\xFF\0G\0\xE4"s, "G\xC3\xA4"},                // UTF-16 big-endian
      {"\xFF\xFEG\0\0\xDD"s, std::nullopt},                 // a lone surrogate
      {"\xFF\xFEG\0\0\0H\0"s, std::nullopt},                // a null unit
      {"Caf\xE9", "Caf\xC3\xA9"},                         // not UTF-8 at all: Windows-1252
      {"\x93quoted\x94", "\xE2\x80\x9Cquoted\xE2\x80\x9D"},
      {"\xE9", "\xC3\xA9"},
      {"Tso\xC1\x87\xC1\xA1in", std::nullopt},            // JUCE takes these for UTF-8 and keeps them
      {"<PLUGINS/>\xC0\x80" + std::string(20, 'x'), std::nullopt},
      {"\xED\xA0\x80", std::nullopt},
      {"text\0more"s, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    const std::optional<juce::String> text = dataText(c.bytes.data(), c.bytes.size());
    ASSERT_EQ(text.has_value(), c.read.has_value());
    if (text) {
      EXPECT_EQ(bytesOf(*text), *c.read);
    }
  }

  const juce::File folder = juce::File::createTempFile("outside-text");
  ASSERT_TRUE(folder.createDirectory());
  const juce::File file = folder.getChildFile("text.txt");
  EXPECT_FALSE(fileText(file)) << "a missing file";
  ASSERT_TRUE(file.replaceWithData("Caf\xE9", 4));
  EXPECT_EQ(bytesOf(fileText(file).value_or("?")), "Caf\xC3\xA9");
  ASSERT_TRUE(file.replaceWithData("Gai\xC1\xAE", 5));
  EXPECT_FALSE(fileText(file));
  EXPECT_FALSE(fileText(folder)) << "a folder";
  EXPECT_GT(fileText(juce::File("/proc/self/status")).value_or("").length(), 0) << "a file that states no size";
  folder.deleteRecursively();
}

TEST(OutsideText, LogTextsKeepEveryByteTheyCanShow) {
  EXPECT_EQ(bytesOf(loggableText("G\xC3\xA4in")), "G\xC3\xA4in");
  EXPECT_EQ(bytesOf(loggableText("Gai\xC1\xAE \\ \n")), "Gai\\xc1\\xae \\x5c \\x0a");
  EXPECT_EQ(bytesOf(loggableText("a\0b"s)), "a\\x00b");
}

TEST(OutsideText, TheEnvironmentAndTheWorkingFolderAreTakenOnlyAsUtf8) {
  ::setenv("TSO_OUTSIDE_TEXT_TEST", "/p/G\xC3\xA4in", 1);
  EXPECT_EQ(bytesOf(environmentText("TSO_OUTSIDE_TEXT_TEST").value_or("?")), "/p/G\xC3\xA4in");
  ::setenv("TSO_OUTSIDE_TEXT_TEST", "/p/Gai\xC1\xAE", 1);
  EXPECT_FALSE(environmentText("TSO_OUTSIDE_TEXT_TEST"));
  ::unsetenv("TSO_OUTSIDE_TEXT_TEST");
  EXPECT_FALSE(environmentText("TSO_OUTSIDE_TEXT_TEST"));

  const std::filesystem::path before = std::filesystem::current_path();
  const std::filesystem::path base = std::filesystem::temp_directory_path() / ("outside-text-" + std::to_string(::getpid()));
  const std::filesystem::path odd = base / "Gai\xC1\xAE";
  std::filesystem::create_directories(odd);
  std::filesystem::current_path(base);
  EXPECT_EQ(workingFolder().value_or(juce::File()).getFullPathName().toStdString(), base.string());
  std::filesystem::current_path(odd);
  EXPECT_FALSE(workingFolder());
  std::filesystem::current_path(before);
  std::filesystem::remove_all(base);
}

// What juce::File's constructor fills in for a relative or "~" path is read and checked here: names
// in overlong UTF-8, a relative or "~" HOME (on which JUCE would recurse for ever) and unknown users
// give no file; a normal working folder, HOME and passwd entry give JUCE's file.
TEST(OutsideText, PathsResolveOnlyAgainstAWorkingFolderAndHomeThatAreUtf8) {
  const std::filesystem::path base =
      std::filesystem::temp_directory_path() / ("outside-paths-" + std::to_string(::getpid()));
  const std::filesystem::path odd = base / "Gai\xC1\xAE";
  std::filesystem::create_directories(odd);
  const std::string plain = base.string();
  const passwd* self = ::getpwuid(::getuid());
  ASSERT_NE(self, nullptr);
  const std::string ownHome = self->pw_dir;
  const struct {
    const char* path;
    std::optional<std::string> home;
    std::filesystem::path folder;
    std::optional<std::string> file;  // none for no file
    std::string reason;
  } cases[] = {
      {"", plain, base, "", ""},
      {"/abs/./x/../y", odd.string(), odd, "/abs/y", ""},
      // JUCE drops a ".." above the root with the root, and would take what is left as relative.
      {"/../a", plain, odd, "/a", ""},
      {"/a/../../~root", plain, odd, "/~root", ""},
      {"../../../../../../../../../../../../a", plain, base, "/a", ""},
      {"~/../../../../../../../../../../../../~/a", plain, odd, "/~/a", ""},
      {"a/b", plain, base, plain + "/a/b", ""},
      {"./a/../../b", plain, base, base.parent_path().string() + "/b", ""},
      {"a/b", plain, odd, std::nullopt, "the working folder \"" + plain + "/Gai\\xc1\\xae\" is not UTF-8 text"},
      {"~", plain, odd, plain, ""},
      {"~/a", plain, odd, plain + "/a", ""},
      {"~//a/", plain, odd, plain + "/a", ""},
      {"~/~/a", plain, odd, plain + "/~/a", ""},
      {"~/a", odd.string(), base, std::nullopt, "HOME \"" + plain + "/Gai\\xc1\\xae\" is not UTF-8 text"},
      {"~/a", "", base, std::nullopt, "HOME \"\" is not an absolute path"},
      {"~/a", "home", base, std::nullopt, "HOME \"home\" is not an absolute path"},
      {"~", "~", base, std::nullopt, "HOME \"~\" is not an absolute path"},
      {"~/a", std::nullopt, odd, ownHome + "/a", ""},
      {"~root/a", odd.string(), odd, "/root/a", ""},
      {"~root", odd.string(), odd, "/root", ""},
      {"~no-such-user-of-this-test/a", plain, base, std::nullopt,
       "no home folder is known for the user \"no-such-user-of-this-test\""},
  };
  for (const auto& c : cases) {
    testing::PathSurroundings surroundings;
    surroundings.set(c.home, c.folder);
    juce::String reason;
    const std::optional<juce::File> file = pathFile(juce::String::fromUTF8(c.path), &reason);
    std::filesystem::current_path(base);
    ASSERT_EQ(file.has_value(), c.file.has_value()) << c.path << " " << bytesOf(reason);
    if (file) {
      EXPECT_EQ(bytesOf(file->getFullPathName()), *c.file) << c.path;
    } else {
      EXPECT_EQ(bytesOf(reason), c.reason) << c.path;
    }
  }
  {
    // For a caller with no way to fail, a file that nothing can find or make.
    testing::PathSurroundings surroundings;
    surroundings.set(plain, odd);
    const juce::File missing = pathFileOrMissing("plugins", "a test");
    EXPECT_FALSE(missing.exists());
    EXPECT_TRUE(missing.createDirectory().failed());
    EXPECT_FALSE(missing.exists());
    EXPECT_EQ(bytesOf(pathFileOrMissing("plugins", "a test").getParentDirectory().getFullPathName()), "/dev/null");
    surroundings.set(plain, base);
    EXPECT_EQ(bytesOf(pathFileOrMissing("plugins", "a test").getFullPathName()), plain + "/plugins");
  }
  {
    // A link's target is named beside the link, a "~" in it being a folder's name like any other.
    testing::PathSurroundings surroundings;
    surroundings.set(plain, odd);
    const std::filesystem::path link = base / "link";
    for (const auto& [target, named] : {std::pair<std::string, std::string>{"~/a", plain + "/~/a"},
                                        {"/../a", "/a"},
                                        {"../../../../../../../../../../../../~a", "/~a"}}) {
      std::filesystem::remove(link);
      std::filesystem::create_symlink(target, link);
      const std::optional<juce::File> found = linkTarget(juce::File(juce::String(link.string())));
      ASSERT_TRUE(found) << target;
      EXPECT_EQ(bytesOf(found->getFullPathName()), named) << target;
    }
  }
  std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace tessaro
