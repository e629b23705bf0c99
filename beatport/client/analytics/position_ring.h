#pragma once
// The ring of play positions: any thread records (reader, position) without a lock or an
// allocation, and the play-analytics thread drains it. A slot's position word is the hand-over:
// written last with release ordering by the writer, read first and cleared by the reader.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace beatport {

class PositionRing {
 public:
  static constexpr std::size_t kSlots = 32768;
  static constexpr std::int32_t kFree = -1;

  PositionRing();

  // Drops the report while the ring is off or the next slot is still taken.
  void record(std::uint64_t reader, std::int32_t position) noexcept;
  // Takes the slot's report when it holds one, freeing the slot.
  bool take(std::size_t index, std::uint64_t& reader, std::int32_t& position) noexcept;
  bool isFree(std::size_t index) const noexcept;

  // Off while nobody drains the ring; switching on frees every slot and returns the index the
  // next report goes to.
  std::size_t enable() noexcept;
  void disable() noexcept { enabled_.store(false, std::memory_order_release); }

 private:
  struct Slot {
    std::atomic<std::uint64_t> reader{0};
    std::atomic<std::int32_t> position{kFree};
  };
  std::unique_ptr<Slot[]> slots_;
  std::atomic<std::uint64_t> writeCounter_{0};
  std::atomic<bool> enabled_{false};
};

}  // namespace beatport
