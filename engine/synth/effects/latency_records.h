#pragma once
// The latencies that the effects host reported for the blocks in flight, by block index: a fixed
// ring, so that recording one for every block allocates nothing. The engine keeps records for the
// last 64 blocks (and the next one); a record whose ring entry is taken by a block 128 later is
// dropped with it, which the engine's own dropping has done long before.
#include <array>
#include <cstddef>
#include <cstdint>

namespace tessaro::audio_engine::synth {

struct LatencyRecord {
  double first = 0.0;
  std::uint8_t hasFirst = 0;
  double second = 0.0;
  std::uint8_t hasSecond = 0;
};

class LatencyRecords {
 public:
  static constexpr std::int64_t kCapacity = 128;

  // The record of a block, made empty when there is none.
  LatencyRecord& operator[](std::int64_t block) {
    Entry& entry = entryOf(block);
    if (entry.block != block) entry = Entry{block, LatencyRecord{}};
    return entry.record;
  }
  LatencyRecord* find(std::int64_t block) {
    Entry& entry = entryOf(block);
    return entry.block == block ? &entry.record : nullptr;
  }
  std::size_t count(std::int64_t block) const { return entryOf(block).block == block ? 1 : 0; }
  void erase(std::int64_t block) {
    Entry& entry = entryOf(block);
    if (entry.block == block) entry.block = kNone;
  }
  // Drops the records of the blocks before `block`.
  void dropBefore(std::int64_t block) {
    for (Entry& entry : entries_) {
      if (entry.block != kNone && entry.block < block) entry.block = kNone;
    }
  }

 private:
  static constexpr std::int64_t kNone = INT64_MIN;
  struct Entry {
    std::int64_t block = kNone;
    LatencyRecord record;
  };

  Entry& entryOf(std::int64_t block) { return entries_[index(block)]; }
  const Entry& entryOf(std::int64_t block) const { return entries_[index(block)]; }
  static std::size_t index(std::int64_t block) {
    return static_cast<std::size_t>(static_cast<std::uint64_t>(block) % static_cast<std::uint64_t>(kCapacity));
  }

  std::array<Entry, kCapacity> entries_{};
};

}  // namespace tessaro::audio_engine::synth
