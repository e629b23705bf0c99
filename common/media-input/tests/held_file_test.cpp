// Held files beyond the process's descriptor budget: the idle ones are closed and opened again when
// they are read, onto the same file only, and readers on many threads read the right bytes while
// descriptors come and go under them.
#include "common/media-input/held_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/media-input/descriptor_budget.h"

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

// The process's soft descriptor limit lowered for the test's time.
class LoweredLimit {
 public:
  explicit LoweredLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~LoweredLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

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
  const LoweredLimit limit(kSoftLimit);
  const std::size_t before = openDescriptors();
  constexpr std::size_t kFiles = 40;
  std::vector<std::string> paths;
  std::vector<std::shared_ptr<const HeldFile>> files;
  for (std::size_t n = 0; n < kFiles; ++n) {
    paths.push_back(write(n, "f" + std::to_string(n)));
    files.push_back(HeldFile::open(paths.back()));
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
  // Moved away: its path leads nowhere.
  fs::rename(paths[1], paths[1] + ".moved");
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

TEST_F(HeldFileBudgetTest, ReadersOnManyThreadsReadTheirOwnFilesWhileDescriptorsComeAndGo) {
  const LoweredLimit limit(64);
  constexpr std::size_t kFiles = 48;
  std::vector<std::shared_ptr<const HeldFile>> files;
  for (std::size_t n = 0; n < kFiles; ++n) files.push_back(HeldFile::open(write(n, "f" + std::to_string(n))));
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
