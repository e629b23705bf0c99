// The user's folders from HOME, TMPDIR and user-dirs.dirs take a path that would make juce::File fill
// in the working folder or a home folder (a relative one, or one that starts with "~") only through
// the checked resolution: never HOME as given, and never a HOME of "~", on which JUCE recurses.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "effects/foundation/settings/user_folders.h"
#include "effects/foundation/tests/path_surroundings.h"

namespace tessaro {
namespace {

std::string bytesOf(const juce::File& file) {
  const juce::String path = file.getFullPathName();
  return std::string(path.toRawUTF8(), path.getNumBytesAsUTF8());
}

class UserFolders : public ::testing::Test {
 protected:
  UserFolders() {
    std::filesystem::create_directories(odd / "cfg");
    std::filesystem::create_directories(plain / "cfg");
    if (const char* folder = std::getenv("TMPDIR")) temporary = folder;
  }
  ~UserFolders() override {
    if (temporary) {
      ::setenv("TMPDIR", temporary->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    std::filesystem::remove_all(base);
  }

  const std::filesystem::path base =
      std::filesystem::temp_directory_path() / ("user-folders-" + std::to_string(::getpid()));
  const std::filesystem::path odd = base / "Gai\xC1\xAE";
  const std::filesystem::path plain = base / "plain";
  std::optional<std::string> temporary;
  testing::PathSurroundings surroundings;
};

TEST_F(UserFolders, AHomeThatIsNotAnAbsolutePathGivesThePasswdEntry) {
  const passwd* self = ::getpwuid(::getuid());
  ASSERT_NE(self, nullptr);
  for (const char* home : {"~", "~/x", "relative"}) {
    surroundings.set(home, plain);
    EXPECT_EQ(bytesOf(userHomeFolder().value_or(juce::File())), self->pw_dir) << home;
  }
  surroundings.set(plain.string(), odd);
  EXPECT_EQ(bytesOf(userHomeFolder().value_or(juce::File())), plain.string());
}

TEST_F(UserFolders, TemporaryAndConfigurationFoldersUnderTildeNeedAHomeInUtf8) {
  const juce::String userDirs = "XDG_CONFIG_HOME=\"~/cfg\"\n";
  ::setenv("TMPDIR", "~/cfg", 1);
  surroundings.set(plain.string(), odd);
  EXPECT_EQ(bytesOf(temporaryFolder()), (plain / "cfg").string());
  EXPECT_EQ(bytesOf(configFolderOfUserDirs(userDirs, juce::File("/unused")).value_or(juce::File())),
            (plain / "cfg").string());
  surroundings.set(odd.string(), plain);
  EXPECT_EQ(bytesOf(temporaryFolder()), "/tmp");
  EXPECT_FALSE(configFolderOfUserDirs(userDirs, juce::File("/unused")));
}

}  // namespace
}  // namespace tessaro
