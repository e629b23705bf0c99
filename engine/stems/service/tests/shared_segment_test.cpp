// Shared segments as the engine creates them: names, exclusive creation, a stale name of an
// earlier process skipped, and nothing left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/stems/service/helper/shared_segment.h"
#include "engine/stems/service/tests/stem_test_support.h"
#include "platform/os/memory/shared_memory.h"

namespace tessaro::audio_engine::stems {
namespace {

using namespace testing;
namespace os = platform::os;

// Contains this process's id, so test processes running side by side do not mix up their names.
// The backslash is an ordinary character in a Linux file name.
std::string prefix() { return "Local\\tso_s" + std::to_string(::getpid()) + "_"; }

// Needs a name that starts with prefix(); std::stoul throws if no number follows.
std::uint32_t numberOf(const std::string& name) { return static_cast<std::uint32_t>(std::stoul(name.substr(prefix().size()))); }

TEST(StemServiceSharedSegments, AreNamedByProcessAndCounterAndNeverShareANameAcrossThreads) {
  const std::string first = sharedSegmentName();
  ASSERT_TRUE(first.starts_with(prefix())) << first;
  // Asking for a name uses up a number even if no segment is created with it.
  EXPECT_EQ(numberOf(sharedSegmentName()), numberOf(first) + 1);

  std::mutex mutex;
  std::set<std::string> names;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        // Each segment is gone by the next pass, so the 200 distinct names also show that a freed
        // number is not handed out again.
        const auto segment = SharedSegment::create(4096);
        std::lock_guard lock(mutex);
        EXPECT_TRUE(names.insert(segment->name()).second) << segment->name();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(names.size(), 200u);
  EXPECT_TRUE(ownSharedSegments().empty());
}

// The size of 12300 bytes is deliberately not a multiple of the page size, to catch rounding in
// either direction.
TEST(StemServiceSharedSegments, AreMappedWholeForTheOwnerOnlyAndGoWithTheirObject) {
  std::string name;
  {
    const auto segment = SharedSegment::create(3 * 4096 + 12);
    name = segment->name();
    EXPECT_EQ(segment->size(), 3u * 4096 + 12);
    // The last sample, index 3074, lies at byte 12296, beyond the third 4096-byte page, so the
    // write would fault if only whole pages of the size were mapped.
    segment->samples()[(3 * 4096 + 12) / 4 - 1] = 1.5f;
    struct stat info {};
    ASSERT_EQ(::stat(("/dev/shm/" + name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 3 * 4096 + 12);
    // The worker's side opens the same name.
    const os::NamedSharedMemory opened = os::NamedSharedMemory::open(name);
    EXPECT_EQ(opened.size(), 3u * 4096 + 12);
    // Opening the segment a second time adds no further name.
    EXPECT_EQ(ownSharedSegments(), std::set<std::string>{name});
  }
  EXPECT_TRUE(ownSharedSegments().empty());
}

TEST(StemServiceSharedSegments, ANameLeftByAnEarlierProcessIsSkippedAndLeftAlone) {
  // Takes the current number to predict the next ones: if it is 7, the stale name gets 8 and the
  // new segment must end up with 9. This holds only while no other thread asks for names.
  const std::uint32_t last = numberOf(sharedSegmentName());
  const std::string stale = prefix() + std::to_string(last + 1);
  os::NamedSharedMemory leftOver = os::NamedSharedMemory::create(stale, 100, os::CreateMode::mustBeNew);
  const auto segment = SharedSegment::create(8192);
  EXPECT_EQ(segment->name(), prefix() + std::to_string(last + 2));
  EXPECT_EQ(leftOver.size(), 100u);  // never opened and resized
}

TEST(StemServiceSharedSegments, FailuresNameTheCallAndLeaveNothing) {
  struct Case {
    std::uint64_t size;
    std::string text;
  };
  // The second size is above the largest signed 64-bit value, so it cannot be expressed as a file
  // size; the error carries the number of EFBIG.
  const Case cases[] = {
      {0, "a shared segment needs a size"},
      {(std::uint64_t{1} << 63) + 1, "shm_open failed: " + std::to_string(EFBIG)},
  };
  for (const Case& c : cases) {
    try {
      SharedSegment::create(c.size);
      // Reached only if create did not throw. It records the failure without ending the test, so
      // the other case still runs.
      ADD_FAILURE() << c.size;
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), c.text);
    }
    EXPECT_TRUE(ownSharedSegments().empty());
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::stems
