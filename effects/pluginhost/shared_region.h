#pragma once
// The layout of the audio region that the engine side shares with the plug-in host: a 64-byte
// header, then one 69504-byte slot per lane. A slot holds four audio cells of 2048 stereo frames,
// a ring of parameter events, one word per plug-in and the lane's status words. Every word that both
// processes touch is a naturally aligned 32-bit value read and written atomically (sharedLoad and
// friends); data is written before the word that publishes it. All values are little-endian.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "effects/foundation/vocabulary/transport_record.h"

namespace tessaro {

inline constexpr std::uint32_t kRegionVersion = 5;
inline constexpr std::size_t kRegionHeaderSize = 64;
inline constexpr std::size_t kLaneSlotSize = 69504;
inline constexpr std::uint32_t kMaxLaneSlots = 64;
inline constexpr std::uint64_t kLargestRegionSize = kRegionHeaderSize + kMaxLaneSlots * kLaneSlotSize;
inline constexpr int kCellFrames = 2048;
inline constexpr int kCellsPerSlot = 4;
inline constexpr std::uint32_t kEventRingSize = 256;
inline constexpr int kPluginWordsPerSlot = 32;

inline constexpr std::uint64_t regionSizeFor(std::uint32_t slotCount) {
  return kRegionHeaderSize + std::uint64_t(slotCount) * kLaneSlotSize;
}

// Atomic access to a word of the region.
inline std::uint32_t sharedLoad(const std::uint32_t& word) noexcept {
  return std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(word)).load(std::memory_order_acquire);
}
inline void sharedStore(std::uint32_t& word, std::uint32_t value) noexcept {
  std::atomic_ref<std::uint32_t>(word).store(value, std::memory_order_release);
}
inline std::uint32_t sharedExchange(std::uint32_t& word, std::uint32_t value) noexcept {
  return std::atomic_ref<std::uint32_t>(word).exchange(value, std::memory_order_acq_rel);
}
inline std::uint32_t sharedFetchAdd(std::uint32_t& word, std::uint32_t value) noexcept {
  return std::atomic_ref<std::uint32_t>(word).fetch_add(value, std::memory_order_acq_rel);
}
inline std::int32_t sharedLoadSigned(const std::int32_t& word) noexcept {
  return std::atomic_ref<std::int32_t>(const_cast<std::int32_t&>(word)).load(std::memory_order_acquire);
}
inline void sharedStoreSigned(std::int32_t& word, std::int32_t value) noexcept {
  std::atomic_ref<std::int32_t>(word).store(value, std::memory_order_release);
}

struct SharedRegionHeader {
  char magic[4];  // "ROST"
  std::uint32_t version;
  std::uint32_t slotCount;
  std::uint32_t epoch;               // the engine's host epoch
  std::uint32_t hostPid;             // written by the host once it accepted the region
  std::uint32_t hostLoopCount;       // every host lane loop pass adds one
  std::uint32_t activeRequestToken;  // the lane request the host handles now, 0 when none
  std::uint8_t reserved[36];
};

enum class CellState : std::uint32_t { Free = 0, Submitted = 1, Done = 2 };
enum class CellStatus : std::int32_t { Processed = 0, Skipped = 1, Rejected = 2 };

struct AudioCell {
  std::uint32_t state;  // CellState: Submitted hands the cell to the host, Done back to the engine
  std::uint32_t epoch;
  std::int32_t blockNumber;
  std::int32_t numSamples;  // 2048 from the engine; the host rejects anything outside 1 to 2048
  TransportRecord transport;
  std::uint32_t resetGeneration;  // a change tells the host to reset its plug-ins first
  std::uint32_t flags;            // kWakeWhenDone: signal the engine when done
  std::int32_t status;            // CellStatus
  std::int32_t latency;           // the lane's plug-in latency after this block
  std::uint8_t reserved[56];
  float samples[2][kCellFrames];

  static constexpr std::uint32_t kWakeWhenDone = 1;
};

struct ParameterEvent {
  std::uint32_t pluginGeneration;
  std::uint32_t parameterIndex;
  float value;
};

// The parameter events of one lane, single producer (the engine) and single consumer (the host).
struct LaneEventRing {
  std::uint32_t writeIndex;  // events ever written
  std::uint8_t reserved0[60];
  std::uint32_t readIndex;  // events ever taken out
  std::uint32_t ackIndex;   // readIndex when the host last finished applying events
  ParameterEvent entries[kEventRingSize];
  std::uint8_t reserved1[56];

  // Engine: false while 256 events are unread.
  bool push(const ParameterEvent& event) noexcept;
  // Host: takes up to `max` events (at most 256) into `out`.
  int pop(ParameterEvent* out, int max) noexcept;
  std::uint32_t getWriteIndex() const noexcept { return sharedLoad(writeIndex); }
  // Whether the host has applied every event up to `index` (signed 32-bit difference).
  bool acknowledged(std::uint32_t index) const noexcept;
  void reset() noexcept;
};

struct PluginWord {
  std::uint32_t generation = 0;
  bool enabled = false;
};

struct LaneSlot {
  AudioCell cells[kCellsPerSlot];
  LaneEventRing events;
  std::uint32_t pluginWords[kPluginWordsPerSlot];  // generation × 2 + enabled; 0: no plug-in
  std::uint32_t progress;       // the host adds one per completed cell and per loop pass
  std::uint32_t currentPlugin;  // generation × 2 + 1 inside that plug-in's processing, × 2 after
  std::uint32_t priorityState;  // 1 real-time class, 2 fallback priority, 0 not yet
  std::int32_t workgroupState;  // 1 joined, 2 none, 1000 + r a platform code, 0 not yet
  std::uint8_t reserved0[48];
  std::uint32_t engineWaiting;  // 1 while an engine thread waits for a cell of this lane
  std::uint8_t reserved1[60];

  // Word i; {0, false} for i outside 0 to 31.
  PluginWord pluginWord(int i) const noexcept;
};

static_assert(sizeof(SharedRegionHeader) == kRegionHeaderSize);
static_assert(sizeof(AudioCell) == 16512);
static_assert(offsetof(AudioCell, transport) == 16);
static_assert(offsetof(AudioCell, resetGeneration) == 56);
static_assert(offsetof(AudioCell, status) == 64);
static_assert(offsetof(AudioCell, samples) == 128);
static_assert(sizeof(ParameterEvent) == 12);
static_assert(sizeof(LaneSlot) == kLaneSlotSize);
static_assert(offsetof(LaneSlot, events) == 66048);
static_assert(offsetof(LaneSlot, events) + offsetof(LaneEventRing, readIndex) == 66112);
static_assert(offsetof(LaneSlot, events) + offsetof(LaneEventRing, entries) == 66120);
static_assert(offsetof(LaneSlot, pluginWords) == 69248);
static_assert(offsetof(LaneSlot, progress) == 69376);
static_assert(offsetof(LaneSlot, workgroupState) == 69388);
static_assert(offsetof(LaneSlot, engineWaiting) == 69440);
static_assert(kLargestRegionSize == 4448320);

}  // namespace tessaro

namespace remote {

// The view of a mapped region that each side keeps: empty (no header, 0 slots) when unusable.
struct Region {
  tessaro::SharedRegionHeader* header = nullptr;
  std::uint32_t slotCount = 0;

  bool empty() const noexcept { return header == nullptr; }
  // Slot i, or none when the view is empty or i is not below the slot count.
  tessaro::LaneSlot* slot(std::int64_t i) const noexcept;
};

}  // namespace remote

namespace tessaro {

// Engine: lays out and clears a freshly mapped region: the first slotCount × 69504 + 64 bytes are
// zeroed, the header gets "ROST", version 5, the slot count and, last, the epoch.
remote::Region initSharedRegion(void* base, std::uint64_t size, std::uint32_t slotCount, std::uint32_t epoch);
// Host: the view of a region the engine laid out, or an empty one when its layout is not this
// build's (base, alignment, magic, version, slot count, size).
remote::Region checkSharedRegion(void* base, std::uint64_t size);

}  // namespace tessaro
