// The layout of the shared audio region as both sides lay it out and check it, and the per-slot
// event ring and plug-in words.
#include <cstring>

#include <gtest/gtest.h>

#include "effects/foundation/process/shared_memory_region.h"
#include "effects/pluginhost/shared_region.h"

namespace {

using namespace tessaro;

// Owns the mapping for one test: views and slot pointers point into it, so it is declared before
// them. Fatal assertions cannot be used in a constructor, so a failed create is recorded with its
// message.
struct MappedRegion {
  explicit MappedRegion(std::uint64_t size) {
    std::string error;
    region = SharedMemoryRegion::create(size, error);
    EXPECT_TRUE(region.has_value()) << error;
  }
  void* base() const { return region->data(); }
  std::optional<SharedMemoryRegion> region;
};

TEST(SharedRegion, ARegionForSixtyFourLanesIsLaidOutAsBothSidesExpect) {
  // A 64-byte header, then slots 69504 bytes apart: 64 + 64 * 69504 = 4448320.
  EXPECT_EQ(regionSizeFor(64), 4448320u);
  MappedRegion mapped(regionSizeFor(64));
  // Filled with a non-zero byte first, so that the zeros found below can only come from
  // initSharedRegion.
  std::memset(mapped.base(), 0xab, regionSizeFor(64));
  const remote::Region view = initSharedRegion(mapped.base(), regionSizeFor(64), 64, 3);
  ASSERT_FALSE(view.empty());
  const auto* bytes = static_cast<const std::uint8_t*>(mapped.base());
  // The header is read as raw bytes at fixed offsets, not through its struct, so a moved field
  // shows up here.
  EXPECT_EQ(std::memcmp(bytes, "ROST", 4), 0);
  std::uint32_t word;
  std::memcpy(&word, bytes + 4, 4);
  EXPECT_EQ(word, 5u);
  std::memcpy(&word, bytes + 8, 4);
  EXPECT_EQ(word, 64u);
  std::memcpy(&word, bytes + 12, 4);
  EXPECT_EQ(word, 3u);
  // Everything else was cleared, slots included.
  for (std::uint64_t i = 16; i < regionSizeFor(64); i += 977) ASSERT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(view.slot(0)) - bytes, 64);
  EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(view.slot(5)) - bytes, 64 + 5 * 69504);
  EXPECT_EQ(view.slot(64), nullptr);
  EXPECT_EQ(view.slot(-1), nullptr);

  // The checking side is given no slot count: it has to take the 64 from the header.
  const remote::Region checked = checkSharedRegion(mapped.base(), regionSizeFor(64));
  EXPECT_EQ(checked.header, view.header);
  EXPECT_EQ(checked.slotCount, 64u);
}

TEST(SharedRegion, EitherSideRefusesARegionThatDoesNotFitItsSlots) {
  MappedRegion mapped(regionSizeFor(64) + 64);
  void* base = mapped.base();
  // Size and slot count agree here; it is the count of 65 that is refused.
  EXPECT_TRUE(initSharedRegion(base, regionSizeFor(65), 65, 1).empty());
  EXPECT_TRUE(initSharedRegion(base, regionSizeFor(2) - 1, 2, 1).empty());
  EXPECT_TRUE(initSharedRegion(nullptr, regionSizeFor(1), 1, 1).empty());
  EXPECT_TRUE(initSharedRegion(base, 0, 0, 1).empty());
  // One slot would still fit the mapping from here, so it is the shifted address that is refused.
  EXPECT_TRUE(initSharedRegion(static_cast<std::uint8_t*>(base) + 8, regionSizeFor(1), 1, 1).empty());

  ASSERT_FALSE(initSharedRegion(base, regionSizeFor(2), 2, 1).empty());
  EXPECT_FALSE(checkSharedRegion(base, regionSizeFor(2)).empty());
  EXPECT_TRUE(checkSharedRegion(base, regionSizeFor(2) - 1).empty());
  EXPECT_TRUE(checkSharedRegion(base, 63).empty());
  auto* header = static_cast<SharedRegionHeader*>(base);
  // One header field is spoiled at a time and restored before the next, so that each refusal has a
  // single cause.
  header->version = 4;
  EXPECT_TRUE(checkSharedRegion(base, regionSizeFor(2)).empty());
  header->version = 5;
  header->slotCount = 65;
  EXPECT_TRUE(checkSharedRegion(base, regionSizeFor(65)).empty());
  header->slotCount = 2;
  header->magic[0] = 'X';
  EXPECT_TRUE(checkSharedRegion(base, regionSizeFor(2)).empty());
}

TEST(LaneEventRing, HoldsAtMost256UnreadEventsAndAcknowledgesAcrossTheWrap) {
  MappedRegion mapped(regionSizeFor(1));
  const remote::Region view = initSharedRegion(mapped.base(), regionSizeFor(1), 1, 1);
  LaneEventRing& ring = view.slot(0)->events;
  for (std::uint32_t i = 0; i < 256; ++i) ASSERT_TRUE(ring.push({1, i, float(i)}));
  EXPECT_FALSE(ring.push({1, 256, 0.0f}));
  ParameterEvent out[300];
  EXPECT_EQ(ring.pop(out, 300), 256);
  EXPECT_EQ(out[255].parameterIndex, 255u);
  EXPECT_EQ(ring.pop(out, 300), 0);
  EXPECT_TRUE(ring.push({1, 0, 0.0f}));

  // Indices near the wrap: acknowledgement compares by signed difference.
  sharedStore(ring.writeIndex, 0xfffffffeu);
  // All three indices start equal, so the ring is empty; three pushes then take the write index
  // from 0xfffffffe through 0xffffffff and 0 to 1.
  sharedStore(ring.readIndex, 0xfffffffeu);
  sharedStore(ring.ackIndex, 0xfffffffeu);
  ASSERT_TRUE(ring.push({2, 0, 0.5f}));
  ASSERT_TRUE(ring.push({2, 1, 0.5f}));
  ASSERT_TRUE(ring.push({2, 2, 0.5f}));
  const std::uint32_t written = ring.getWriteIndex();
  EXPECT_EQ(written, 1u);
  EXPECT_FALSE(ring.acknowledged(written));
  EXPECT_EQ(ring.pop(out, 2), 2);
  // A negative limit takes nothing and leaves the third event for the next call.
  EXPECT_EQ(ring.pop(out, -1), 0);
  EXPECT_EQ(ring.pop(out, 8), 1);
  sharedStore(ring.ackIndex, ring.readIndex);
  EXPECT_TRUE(ring.acknowledged(written));
  // 1 - 0xfffffff0 is 17 in 32 bits, so this older index counts as passed, though as a plain
  // number it is larger than 1.
  EXPECT_TRUE(ring.acknowledged(0xfffffff0u));
}

TEST(LaneSlot, PluginWordsHoldGenerationAndSwitch) {
  MappedRegion mapped(regionSizeFor(1));
  LaneSlot& slot = *initSharedRegion(mapped.base(), regionSizeFor(1), 1, 1).slot(0);
  // The word is twice the generation plus the switch: 15 gives generation 7, enabled.
  sharedStore(slot.pluginWords[3], 7 * 2 + 1);
  EXPECT_EQ(slot.pluginWord(3).generation, 7u);
  EXPECT_TRUE(slot.pluginWord(3).enabled);
  EXPECT_EQ(slot.pluginWord(32).generation, 0u);
  EXPECT_EQ(slot.pluginWord(-1).generation, 0u);
}

}  // namespace
