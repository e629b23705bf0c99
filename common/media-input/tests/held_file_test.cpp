// Held files beyond the process's descriptor budget: the idle ones are closed and opened again when
// they are read, onto the same file only (found under its new name when it was renamed within its
// folder), and readers on many threads read the right bytes while descriptors come and go under
// them.
#include "common/media-input/held_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/media-input/descriptor_budget.h"
#include "testing/limits/lowered_descriptor_limit.h"

namespace tessaro::media {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFileBytes = 65536;

// Byte i of file n.
std::uint8_t patternByte(std::size_t file, std::size_t i) { return static_cast<std::uint8_t>((i * 7 + file * 131) >> 3); }

std::size_t openDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// Whether a descriptor of the process is open on the file (device and inode) at the path.
bool openInProcess(const fs::path& file) {
  struct stat wanted {};
  if (::stat(file.c_str(), &wanted) != 0) return false;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    struct stat status {};
    if (::stat(entry.path().c_str(), &status) == 0 && status.st_dev == wanted.st_dev && status.st_ino == wanted.st_ino) {
      return true;
    }
  }
  return false;
}

class HeldFileBudgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("held_file_" + std::to_string(::getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string write(std::size_t n, const std::string& name) {
    const fs::path path = folder_ / name;
    std::vector<char> bytes(kFileBytes);
    for (std::size_t i = 0; i < kFileBytes; ++i) bytes[i] = static_cast<char>(patternByte(n, i));
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }

  // The file held as a reader holds it: relying on its bytes being read as they were.
  static std::shared_ptr<const HeldFile> held(const std::string& path) {
    std::shared_ptr<const HeldFile> file = HeldFile::open(path);
    if (file) {
      file->relyOn({});
      file->fingerprintReadsOf({0, static_cast<std::int64_t>(kFileBytes)});
    }
    return file;
  }

  // Whether the held file reads as file n, whole.
  static bool readsAs(const HeldFile& file, std::size_t n) {
    std::vector<std::uint8_t> bytes(kFileBytes);
    if (file.readUpTo(0, bytes.data(), bytes.size()) != bytes.size()) return false;
    for (std::size_t i = 0; i < kFileBytes; ++i) {
      if (bytes[i] != patternByte(n, i)) return false;
    }
    return true;
  }

  fs::path folder_;
};

TEST_F(HeldFileBudgetTest, IdleFilesBeyondTheBudgetAreClosedAndReadAgainOnlyFromTheSameFile) {
  constexpr rlim_t kSoftLimit = 64;
  const std::size_t allowed = DescriptorBudget::allowedUnder(kSoftLimit);
  ASSERT_EQ(allowed, 16u);
  const tso::testing::LoweredDescriptorLimit limit(kSoftLimit);
  const std::size_t before = openDescriptors();
  constexpr std::size_t kFiles = 40;
  std::vector<std::string> paths;
  std::vector<std::shared_ptr<const HeldFile>> files;
  for (std::size_t n = 0; n < kFiles; ++n) {
    paths.push_back(write(n, "f" + std::to_string(n)));
    files.push_back(held(paths.back()));
    ASSERT_TRUE(files.back()) << n;
  }
  EXPECT_LE(DescriptorBudget::process().openCount(), allowed);
  EXPECT_LE(openDescriptors(), before + allowed);
  for (std::size_t round = 0; round < 2; ++round) {
    for (std::size_t n = 0; n < kFiles; ++n) EXPECT_TRUE(readsAs(*files[n], n)) << n;
  }
  EXPECT_LE(openDescriptors(), before + allowed);

  // Files 0 to 2 are idle and closed by now: the later ones were used since.
  // A name given to another file: the held one is lost to its readers.
  fs::rename(write(100, "other"), paths[0]);
  // Moved to another folder: its path leads nowhere, and its folder does not hold it.
  fs::create_directories(folder_ / "elsewhere");
  fs::rename(paths[1], folder_ / "elsewhere" / "f1");
  // Its mode changed: still the same file.
  ASSERT_EQ(::chmod(paths[2].c_str(), 0600), 0);
  for (std::size_t n = 3; n < kFiles; ++n) EXPECT_TRUE(readsAs(*files[n], n)) << n;

  std::uint8_t byte = 0;
  EXPECT_EQ(files[0]->readAt(0, &byte, 1), kFileLost);
  EXPECT_EQ(files[0]->change(), HeldFile::Change::lost);
  EXPECT_TRUE(files[0]->namesAnotherFile(paths[0]));
  EXPECT_EQ(files[1]->readAt(0, &byte, 1), kFileLost);
  EXPECT_EQ(files[1]->change(), HeldFile::Change::lost);
  EXPECT_TRUE(readsAs(*files[2], 2));
  EXPECT_FALSE(files[2]->namesAnotherFile(paths[2]));
  EXPECT_LE(openDescriptors(), before + allowed);

  files.clear();
  EXPECT_EQ(DescriptorBudget::process().openCount(), 0u);
  EXPECT_EQ(openDescriptors(), before);
}

// A file whose descriptor the budget closed, then renamed, moved (alone or with its folder),
// removed or replaced: renamed within its folder it reads on as it was, under its new name from
// then on; otherwise it is lost.
TEST_F(HeldFileBudgetTest, AClosedFileRenamedWithinItsFolderIsReadOnUnderItsNewName) {
  const tso::testing::LoweredDescriptorLimit limit(64);
  const fs::path elsewhere = folder_ / "elsewhere";
  fs::create_directories(elsewhere);
  struct Case {
    const char* name;
    // Changes the file at the path (once its descriptor is closed); returns where it is now.
    std::function<fs::path(const fs::path&)> change;
    bool readsOn;
    // The folder within the test's own that the file is written to, when it has one of its own.
    const char* within = nullptr;
  };
  const std::vector<Case> cases = {
      {"renamed within its folder", [](const fs::path& file) {
         fs::rename(file, file.string() + ".renamed");
         return fs::path(file.string() + ".renamed");
       }, true},
      {"renamed within its folder, another file put at its name", [this](const fs::path& file) {
         fs::rename(file, file.string() + ".old");
         fs::rename(write(200, "new"), file);
         return fs::path(file.string() + ".old");
       }, true},
      {"renamed within its folder to a name that is not UTF-8", [](const fs::path& file) {
         const fs::path renamed = file.parent_path() / "\xff\xfe";
         fs::rename(file, renamed);
         return renamed;
       }, false},
      {"moved to another folder", [&elsewhere](const fs::path& file) {
         fs::rename(file, elsewhere / file.filename());
         return elsewhere / file.filename();
       }, false},
      {"removed", [](const fs::path& file) {
         fs::remove(file);
         return fs::path();
       }, false},
      {"replaced by a file renamed into place", [this](const fs::path& file) {
         fs::rename(write(201, "replacement"), file);
         return fs::path();
       }, false},
      {"a link to it put in its folder, itself moved to another folder", [&elsewhere](const fs::path& file) {
         fs::rename(file, elsewhere / file.filename());
         fs::create_symlink(elsewhere / file.filename(), file.string() + ".link");
         return elsewhere / file.filename();
       }, false},
      {"moved to another folder with its own folder", [&elsewhere](const fs::path& file) {
         fs::rename(file.parent_path(), elsewhere / "moved-album");
         return elsewhere / "moved-album" / file.filename();
       }, false, "album"},
      {"removed with its folder", [](const fs::path& file) {
         fs::remove_all(file.parent_path());
         return fs::path();
       }, false, "removed-album"},
  };
  // Each case's file, then enough others read after it that the budget closes its descriptor.
  std::vector<std::string> paths;
  std::vector<std::shared_ptr<const HeldFile>> files;
  for (std::size_t n = 0; n < cases.size(); ++n) {
    std::string name = "subject" + std::to_string(n);
    if (cases[n].within != nullptr) {
      fs::create_directories(folder_ / cases[n].within);
      name = std::string(cases[n].within) + "/" + name;
    }
    paths.push_back(write(n, name));
    files.push_back(held(paths.back()));
    ASSERT_TRUE(files.back() && readsAs(*files.back(), n)) << cases[n].name;
  }
  std::vector<std::shared_ptr<const HeldFile>> others;
  for (std::size_t n = 0; n < 40; ++n) {
    others.push_back(held(write(100 + n, "other" + std::to_string(n))));
    ASSERT_TRUE(readsAs(*others.back(), 100 + n));
  }
  std::vector<fs::path> nowAt;
  for (std::size_t n = 0; n < cases.size(); ++n) {
    ASSERT_FALSE(openInProcess(paths[n])) << cases[n].name << ": its descriptor is closed";
    nowAt.push_back(cases[n].change(paths[n]));
  }

  std::uint8_t byte = 0;
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const HeldFile& file = *files[n];
    if (!cases[n].readsOn) {
      EXPECT_EQ(file.readAt(0, &byte, 1), kFileLost) << cases[n].name;
      EXPECT_EQ(file.change(), HeldFile::Change::lost) << cases[n].name;
      continue;
    }
    EXPECT_TRUE(readsAs(file, n)) << cases[n].name;
    EXPECT_EQ(file.change(), HeldFile::Change::none) << cases[n].name;
    EXPECT_TRUE(openInProcess(nowAt[n])) << cases[n].name << ": read from its new name";
    // Closed once more and renamed again: found again from its new name.
    for (const auto& other : others) ASSERT_TRUE(readsAs(*other, &other - &others[0] + 100));
    ASSERT_FALSE(openInProcess(nowAt[n])) << cases[n].name;
    const fs::path again = folder_ / ("again" + std::to_string(n));
    fs::rename(nowAt[n], again);
    EXPECT_TRUE(readsAs(file, n)) << cases[n].name << ", renamed again";
    EXPECT_TRUE(openInProcess(again)) << cases[n].name;
  }
}

TEST_F(HeldFileBudgetTest, ReadersOnManyThreadsReadTheirOwnFilesWhileDescriptorsComeAndGo) {
  const tso::testing::LoweredDescriptorLimit limit(64);
  constexpr std::size_t kFiles = 48;
  std::vector<std::shared_ptr<const HeldFile>> files;
  for (std::size_t n = 0; n < kFiles; ++n) files.push_back(held(write(n, "f" + std::to_string(n))));
  std::atomic<int> wrong{0};
  std::atomic<int> reads{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&, t] {
      std::mt19937 random(static_cast<std::uint32_t>(t));
      std::uint8_t piece[512];
      for (int i = 0; i < 4000; ++i) {
        const std::size_t n = random() % kFiles;
        const std::size_t at = random() % (kFileBytes - sizeof piece);
        const int got = files[n]->readAt(static_cast<std::int64_t>(at), piece, sizeof piece);
        bool right = got == static_cast<int>(sizeof piece);
        for (std::size_t k = 0; right && k < sizeof piece; ++k) right = piece[k] == patternByte(n, at + k);
        if (!right) wrong.fetch_add(1);
        reads.fetch_add(1);
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(reads.load(), 8 * 4000);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(DescriptorBudget::process().openCount(), DescriptorBudget::allowedUnder(64));
}

}  // namespace
}  // namespace tessaro::media
