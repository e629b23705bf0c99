#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "child_program.h"
#include "effects/foundation/process/shared_memory_region.h"
#include "effects/foundation/process/wake_event_pair.h"
#include "platform/os/memory/shared_memory.h"

namespace tessaro {
namespace {

TEST(SharedMemoryRegion, RefusesAZeroSize) {
  std::string error;
  EXPECT_FALSE(SharedMemoryRegion::create(0, error));
  EXPECT_EQ(error, "Shared memory size must be greater than zero");
  error.clear();
  EXPECT_FALSE(SharedMemoryRegion::openInherited(OwnedHandle(), 0, error));
  EXPECT_EQ(error, "Shared memory size must be greater than zero");
}

TEST(SharedMemoryRegion, StartsZeroFilledAndMovesItsOwnership) {
  std::string error;
  auto region = SharedMemoryRegion::create(65536, error);
  ASSERT_TRUE(region) << error;
  EXPECT_EQ(region->size(), 65536u);
  const auto* bytes = static_cast<const unsigned char*>(region->data());
  for (int i = 0; i < 65536; ++i) ASSERT_EQ(bytes[i], 0) << i;
  SharedMemoryRegion moved = std::move(*region);
  EXPECT_EQ(region->data(), nullptr);
  EXPECT_EQ(region->size(), 0u);
  EXPECT_EQ(region->nativeHandle(), -1);
  EXPECT_EQ(moved.size(), 65536u);
}

TEST(SharedMemoryRegion, OpensAnInheritedMappingOnlyWhenItIsLargeEnough) {
  platform::os::UniqueFd small = platform::os::createAnonymousRegion("test", 4096);
  const int number = small.get();
  std::string error;
  EXPECT_FALSE(SharedMemoryRegion::openInherited(OwnedHandle(std::move(small)), 8192, error));
  EXPECT_EQ(error, "Shared memory region is smaller than expected");
  // The descriptor was consumed on the failing path.
  EXPECT_THROW(platform::os::UniqueFd::duplicate(number), std::system_error);

  auto opened = SharedMemoryRegion::openInherited(OwnedHandle(platform::os::createAnonymousRegion("test", 4096)), 100, error);
  ASSERT_TRUE(opened) << error;
  EXPECT_EQ(opened->size(), 100u);
}

TEST(SharedMemoryRegion, IsSharedWithAChildThatAdoptsItAndTheWakeEvents) {
  constexpr std::uint64_t kSize = 1 << 20;
  std::string error;
  auto region = SharedMemoryRegion::create(kSize, error);
  ASSERT_TRUE(region) << error;
  auto* bytes = static_cast<unsigned char*>(region->data());
  for (std::uint64_t i = 0; i < kSize; ++i) bytes[i] = static_cast<unsigned char>(i % 251);
  auto events = WakeEventPair::create(error);
  ASSERT_TRUE(events) << error;

  const std::vector<InheritedHandle> handed = {{region->nativeHandle(), -1},
                                               {events->peerHandles[0].get(), -1},
                                               {events->peerHandles[1].get(), -1}};
  std::optional<testing::ChildAnswer> answer;
  std::thread child([&] {
    answer = testing::askChild("region",
                               {juce::String(region->nativeHandle()), juce::String(kSize),
                                juce::String(events->peerHandles[0].get()), juce::String(events->peerHandles[1].get())},
                               handed);
  });
  ASSERT_TRUE(events->pair.signal());
  const bool answered = WakeEventPair::waitForPeer(&events->pair, 10000);
  child.join();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->exitCode, 0) << answer->output;
  EXPECT_TRUE(answered);
  EXPECT_EQ(std::memcmp(bytes, "OK!!", 4), 0);
}

}  // namespace
}  // namespace tessaro
