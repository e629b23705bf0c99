#pragma once
// The host side of one lane's slot in the shared audio region, used by the host's lane thread only:
// it finds the cells the engine submitted under the lane's epoch (oldest block first), hands out one
// block at a time with its parameter events and reset flag, and gives each cell back with its
// status and latency. A cell of another epoch is never touched; one with a bad size is given back
// rejected without being processed.
#include <array>
#include <cstdint>

#include <juce_audio_basics/juce_audio_basics.h>

#include "effects/pluginhost/shared_region.h"

struct BlockContext {
  // Two channels over the cell's samples, processed in place.
  juce::AudioBuffer<float> buffer;
  tessaro::TransportRecord transport;
  const tessaro::ParameterEvent* events = nullptr;
  int eventCount = 0;
  bool resetNeeded = false;
  std::int32_t blockNumber = 0;
};

struct CellResult {
  tessaro::CellStatus status = tessaro::CellStatus::Processed;
  std::int32_t latency = 0;
};

class HostLaneRing {
 public:
  using WakeFunction = bool (*)(void* context);

  HostLaneRing(tessaro::LaneSlot* slot, std::uint32_t epoch, WakeFunction wakeEngine, void* context);

  // The submitted cells of this epoch in block order, into cellOrder(); the count.
  int collectReadyCells() noexcept;
  int cellOrder(int i) const noexcept { return order[std::size_t(i)]; }
  // Whether a cell of this epoch waits to be processed, without taking it.
  bool hasSubmittedCell() const noexcept;
  // Whether the engine waits for cell k's output (an offline block).
  bool engineWaitsFor(int cell) const noexcept;
  // Fills `context` for cell k: its buffer, transport, events taken from the ring now, reset flag.
  void beginBlock(int cell, BlockContext& context) noexcept;
  void completeCell(int cell, CellResult result) noexcept;
  void noteProgress() noexcept;

  // Events taken out for stray processing (not tied to a cell); valid until the next take.
  int popEvents() noexcept;
  const tessaro::ParameterEvent* popped() const noexcept { return poppedEvents.data(); }
  void acknowledgeEvents() noexcept;

  tessaro::LaneSlot* getSlot() const noexcept { return slot; }

 private:
  tessaro::LaneSlot* const slot;
  const std::uint32_t epoch;
  WakeFunction wakeEngine;
  void* wakeContext;
  std::array<tessaro::ParameterEvent, tessaro::kEventRingSize> poppedEvents{};
  std::array<int, tessaro::kCellsPerSlot> order{};
  std::uint32_t lastResetGeneration = 0;
};
