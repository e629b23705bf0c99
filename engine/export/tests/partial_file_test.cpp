#include "engine/export/sinks/partial_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "engine/codec/tests/audio_fixtures.h"

namespace tessaro::audio_engine::exporter {
namespace {

namespace fs = std::filesystem;
using codec::testing::TempFolder;
using Reason = PartialFileError::Reason;

std::string contentOf(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// What stands at the name before the claim, and what the claim gives: a new file of its own, or
// the refusal, while the file behind the name (where there is one) keeps its bytes.
TEST(PartialFile, ClaimsANewFileOfItsOwnWhateverWasLeftAtTheName) {
  struct Case {
    const char* left;
    std::function<void(const fs::path& name, const fs::path& other)> make;
    std::optional<Reason> refusal;
  };
  const Case cases[] = {
      {"nothing", [](const fs::path&, const fs::path&) {}, std::nullopt},
      {"a stale file", [](const fs::path& name, const fs::path&) { std::ofstream(name) << "stale"; }, std::nullopt},
      {"a symbolic link", [](const fs::path& name, const fs::path& other) { fs::create_symlink(other, name); },
       std::nullopt},
      {"a dangling link", [](const fs::path& name, const fs::path& other) { fs::create_symlink(other.string() + ".gone", name); },
       std::nullopt},
      {"a hard link", [](const fs::path& name, const fs::path& other) { fs::create_hard_link(other, name); },
       std::nullopt},
      {"a link to a folder",
       [](const fs::path& name, const fs::path& other) { fs::create_directory_symlink(other.parent_path(), name); },
       std::nullopt},
      {"a pipe", [](const fs::path& name, const fs::path&) { ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0); },
       Reason::notRegularFile},
      {"a folder", [](const fs::path& name, const fs::path&) { fs::create_directory(name); }, Reason::notRegularFile},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    const fs::path name = folder.file(".mix.wav.partial");
    const fs::path other = folder.file("other.wav");
    std::ofstream(other) << "other's bytes";
    c.make(name, other);
    try {
      PartialFile file(name);
      EXPECT_FALSE(c.refusal.has_value()) << c.left;
      struct stat held {};
      struct stat named {};
      ASSERT_EQ(::fstat(file.descriptor(), &held), 0);
      ASSERT_EQ(::lstat(name.c_str(), &named), 0);
      EXPECT_TRUE(S_ISREG(named.st_mode) && held.st_ino == named.st_ino) << c.left;
      EXPECT_EQ(held.st_size, 0) << c.left;
      EXPECT_EQ(held.st_nlink, 1u) << c.left;
      EXPECT_EQ(::write(file.descriptor(), "new", 3), 3);
      EXPECT_TRUE(file.close()) << c.left;
      EXPECT_EQ(contentOf(name), "new") << c.left;
    } catch (const PartialFileError& error) {
      ASSERT_TRUE(c.refusal.has_value()) << c.left << ": " << static_cast<int>(error.reason());
      EXPECT_EQ(error.reason(), *c.refusal) << c.left;
    }
    EXPECT_EQ(contentOf(other), "other's bytes") << c.left;
    EXPECT_EQ(fs::hard_link_count(other), 1u) << c.left;
  }
}

TEST(PartialFile, AFileThatAnotherOutputHoldsIsRefusedAndKeptUntilItsHolderRemovesIt) {
  TempFolder folder;
  const fs::path name = folder.file(".mix.wav.partial");
  std::optional<PartialFile> first(std::in_place, name);
  ASSERT_EQ(::write(first->descriptor(), "first", 5), 5);
  try {
    PartialFile second(name);
    ADD_FAILURE() << "claimed a file another output holds";
  } catch (const PartialFileError& error) {
    EXPECT_EQ(error.reason(), Reason::busy);
  }
  EXPECT_EQ(contentOf(name), "first");
  first->remove();
  EXPECT_FALSE(fs::exists(name));

  // A holder whose name was taken over removes nothing of the new one.
  first.emplace(name);
  fs::remove(name);
  PartialFile second(name);
  first->remove();
  EXPECT_TRUE(fs::exists(name));

  const fs::path missing = folder.file("missing") / ".mix.wav.partial";
  try {
    PartialFile file(missing);
    ADD_FAILURE() << "claimed a file in a missing folder";
  } catch (const PartialFileError& error) {
    EXPECT_EQ(error.reason(), Reason::cannotCreate);
    EXPECT_EQ(error.code(), ENOENT);
  }
}

// Checked before the file is moved into place by its name: only the name of the held file itself
// counts, not one that was freed or taken by another file or by a link to the held file, and what
// took the name stays when the held file is removed.
TEST(PartialFile, IsStillNamedOnlyWhileTheNameLeadsToTheHeldFile) {
  struct Case {
    const char* change;
    std::function<void(const fs::path& name, const fs::path& aside)> make;
    bool nameTaken;
  };
  const Case cases[] = {
      {"removed", [](const fs::path& name, const fs::path&) { fs::remove(name); }, false},
      {"moved away", [](const fs::path& name, const fs::path& aside) { fs::rename(name, aside); }, false},
      {"replaced by another file",
       [](const fs::path& name, const fs::path&) {
         fs::remove(name);
         std::ofstream(name) << "another file";
       },
       true},
      {"replaced by a link to the held file",
       [](const fs::path& name, const fs::path& aside) {
         fs::rename(name, aside);
         fs::create_symlink(aside, name);
       },
       true},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    const fs::path name = folder.file(".mix.wav.partial");
    const fs::path aside = folder.file("aside");
    PartialFile file(name);
    EXPECT_TRUE(file.stillNamed()) << c.change;
    c.make(name, aside);
    EXPECT_FALSE(file.stillNamed()) << c.change;
    file.remove();
    EXPECT_EQ(fs::exists(fs::symlink_status(name)), c.nameTaken) << c.change;
  }

  TempFolder folder;
  PartialFile closed(folder.file(".mix.wav.partial"));
  EXPECT_TRUE(closed.close());
  EXPECT_FALSE(closed.stillNamed());
  PartialFile removed(folder.file(".other.wav.partial"));
  removed.remove();
  EXPECT_FALSE(removed.stillNamed());
}

// What a finished or crashed output left at the name is cleared by its name, as before a new claim:
// a file that a living output holds stays with its bytes, whoever asks.
TEST(PartialFile, ClearingANameRemovesWhatNobodyHoldsAndLeavesAHeldFileAlone) {
  TempFolder folder;
  const fs::path name = folder.file(".mix.wav.partial");
  const fs::path other = folder.file("other.wav");
  std::ofstream(other) << "other's bytes";

  PartialFile::clearName(name);
  std::ofstream(name) << "stale";
  PartialFile::clearName(name);
  EXPECT_FALSE(fs::exists(fs::symlink_status(name)));
  fs::create_symlink(other, name);
  PartialFile::clearName(name);
  EXPECT_FALSE(fs::exists(fs::symlink_status(name)));
  EXPECT_EQ(contentOf(other), "other's bytes");

  std::optional<PartialFile> held(std::in_place, name);
  ASSERT_EQ(::write(held->descriptor(), "held", 4), 4);
  try {
    PartialFile::clearName(name);
    ADD_FAILURE() << "cleared a file an output holds";
  } catch (const PartialFileError& error) {
    EXPECT_EQ(error.reason(), Reason::busy);
  }
  EXPECT_EQ(contentOf(name), "held");
  // Once its output has let go of it, it is a leftover like any other.
  EXPECT_TRUE(held->close());
  PartialFile::clearName(name);
  EXPECT_FALSE(fs::exists(name));

  fs::create_directory(name);
  try {
    PartialFile::clearName(name);
    ADD_FAILURE() << "cleared a folder";
  } catch (const PartialFileError& error) {
    EXPECT_EQ(error.reason(), Reason::notRegularFile);
  }
  EXPECT_TRUE(fs::is_directory(name));
}

// 0644 unless the output asks for others; the umask applies to both.
TEST(PartialFile, IsCreatedWithThePermissionsItIsGivenLessTheUmask) {
  TempFolder folder;
  const mode_t before = ::umask(002);
  PartialFile standard(folder.file(".mix.wav.partial"));
  PartialFile shared(folder.file(".mix.mp4.partial"), fs::perms(0666));
  ::umask(before);
  EXPECT_EQ(fs::status(standard.path()).permissions(), fs::perms(0644));
  EXPECT_EQ(fs::status(shared.path()).permissions(), fs::perms(0664));
}

}  // namespace
}  // namespace tessaro::audio_engine::exporter
