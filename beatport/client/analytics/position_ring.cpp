#include "beatport/client/analytics/position_ring.h"

namespace beatport {

PositionRing::PositionRing() : slots_(std::make_unique<Slot[]>(kSlots)) {}

void PositionRing::record(std::uint64_t reader, std::int32_t position) noexcept {
  if (!enabled_.load(std::memory_order_acquire) || position < 0) return;
  const std::uint64_t n = writeCounter_.fetch_add(1, std::memory_order_relaxed);
  Slot& slot = slots_[n % kSlots];
  if (slot.position.load(std::memory_order_acquire) != kFree) return;
  slot.reader.store(reader, std::memory_order_relaxed);
  slot.position.store(position, std::memory_order_release);
}

bool PositionRing::take(std::size_t index, std::uint64_t& reader, std::int32_t& position) noexcept {
  Slot& slot = slots_[index % kSlots];
  const std::int32_t value = slot.position.load(std::memory_order_acquire);
  if (value == kFree) return false;
  reader = slot.reader.load(std::memory_order_relaxed);
  position = value;
  slot.position.store(kFree, std::memory_order_release);
  return true;
}

bool PositionRing::isFree(std::size_t index) const noexcept {
  return slots_[index % kSlots].position.load(std::memory_order_acquire) == kFree;
}

std::size_t PositionRing::enable() noexcept {
  for (std::size_t i = 0; i < kSlots; ++i) slots_[i].position.store(kFree, std::memory_order_relaxed);
  const std::size_t next = static_cast<std::size_t>(writeCounter_.load(std::memory_order_relaxed) % kSlots);
  enabled_.store(true, std::memory_order_release);
  return next;
}

}  // namespace beatport
