/*
 * Sets up, checks and addresses the region that the engine and the plug-in host share, and runs
 * the event ring inside each lane slot. The engine clears and labels the region, the host accepts
 * it only if that label and the sizes fit, and both then reach lanes through the bounds-checked
 * Region::slot. Each ring index has one writer, so events cross without a lock.
 */
#include "effects/pluginhost/shared_region.h"

#include <cstring>

namespace tessaro {

bool LaneEventRing::push(const ParameterEvent& event) noexcept {
  const std::uint32_t w = writeIndex;  // written only by this side
  const std::uint32_t r = sharedLoad(readIndex);
  // Both indices run on past the ring size and wrap at 2^32, where unsigned subtraction still
  // counts the unread events: w = 2 and r = 4294967294 give 4.
  if (w - r >= kEventRingSize) return false;
  entries[w % kEventRingSize] = event;
  sharedStore(writeIndex, w + 1);
  return true;
}

int LaneEventRing::pop(ParameterEvent* out, int max) noexcept {
  const std::uint32_t r = readIndex;  // written only by this side
  const std::uint32_t w = sharedLoad(writeIndex);
  // The cap keeps the copy within 256 entries whatever the shared write index says.
  const std::uint32_t available = std::min<std::uint32_t>(w - r, kEventRingSize);
  const std::uint32_t taken = std::min<std::uint32_t>(std::uint32_t(std::max(max, 0)), available);
  for (std::uint32_t i = 0; i < taken; ++i) out[i] = entries[(r + i) % kEventRingSize];
  sharedStore(readIndex, r + taken);
  return int(taken);
}

bool LaneEventRing::acknowledged(std::uint32_t index) const noexcept {
  // The sign of the wrapped difference survives overflow: ackIndex 3 against index 4294967295
  // gives 4, so it counts as acknowledged.
  return std::int32_t(sharedLoad(ackIndex) - index) >= 0;
}

void LaneEventRing::reset() noexcept {
  sharedStore(readIndex, 0);
  sharedStore(writeIndex, 0);
  sharedStore(ackIndex, 0);
}

PluginWord LaneSlot::pluginWord(int i) const noexcept {
  if (i < 0 || i >= kPluginWordsPerSlot) return {};
  const std::uint32_t word = sharedLoad(pluginWords[i]);
  // Word 7 gives generation 3, enabled.
  return {word >> 1, (word & 1) != 0};
}

remote::Region initSharedRegion(void* base, std::uint64_t size, std::uint32_t slotCount, std::uint32_t epoch) {
  if (base == nullptr || size == 0 || reinterpret_cast<std::uintptr_t>(base) % 64 != 0 || slotCount > kMaxLaneSlots ||
      size < regionSizeFor(slotCount))
    return {};
  std::memset(base, 0, std::size_t(regionSizeFor(slotCount)));
  auto* header = static_cast<SharedRegionHeader*>(base);
  std::memcpy(header->magic, "ROST", 4);
  header->version = kRegionVersion;
  header->slotCount = slotCount;
  sharedStore(header->epoch, epoch);
  return {header, slotCount};
}

remote::Region checkSharedRegion(void* base, std::uint64_t size) {
  if (base == nullptr || reinterpret_cast<std::uintptr_t>(base) % 64 != 0 || size < kRegionHeaderSize) return {};
  auto* header = static_cast<SharedRegionHeader*>(base);
  // Read once: the count that passes the checks is the one returned, even if the shared word
  // changes later.
  const std::uint32_t slots = sharedLoad(header->slotCount);
  if (std::memcmp(header->magic, "ROST", 4) != 0 || sharedLoad(header->version) != kRegionVersion ||
      slots > kMaxLaneSlots || size < regionSizeFor(slots))
    return {};
  return {header, slots};
}

}  // namespace tessaro

namespace remote {

tessaro::LaneSlot* Region::slot(std::int64_t i) const noexcept {
  if (header == nullptr || i < 0 || i >= std::int64_t(slotCount)) return nullptr;
  return reinterpret_cast<tessaro::LaneSlot*>(reinterpret_cast<std::uint8_t*>(header) + tessaro::kRegionHeaderSize +
                                              std::size_t(i) * tessaro::kLaneSlotSize);
}

}  // namespace remote
