#pragma once
// A channel's control values over time. Automation arrives as per-block slots in a ring that
// reaches `horizonSeconds` ahead and is addressed by absolute time; defaults come from built-in
// values and the channel's control list; overrides and a mute flag come from the player.
// Written between blocks by the controller's thread; read during blocks by shaders, possibly on
// pool threads (valueAt and controlsAt only, which allocate nothing but controlsAt's result).
#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/synth/channels/control_list.h"

namespace tessaro::audio_engine::schedule {
struct LaneStep;
}

namespace tessaro::audio_engine::synth {

class Engine;

struct ControlOverride {
  double value = 0.0;
  bool blank = false;  // a blank override reads as no value (NaN)
};

class ControlHandler {
 public:
  ControlHandler(Engine& engine, double horizonSeconds);
  virtual ~ControlHandler() = default;
  ControlHandler(const ControlHandler&) = delete;
  ControlHandler& operator=(const ControlHandler&) = delete;

  // The control's value at a time: automation, overridden by an override; without either the
  // fallback when it is a number, else the default (0 when there is none). A muted channel's
  // volume (7) is -120 dB.
  virtual double valueAt(double time, std::uint32_t control, double fallback) const;

  // The slot of `time` as (control, value, control, value, ...) in ascending control order,
  // without overridden controls and NaN values.
  std::vector<double> controlsAt(double time) const;
  // The same pairs handed to visit(control, value) one by one, allocating nothing.
  template <typename Visit>
  void forEachControlAt(double time, Visit&& visit) const {
    for (const SlotValue& pair : ring[static_cast<std::size_t>(slotIndex(time))]) {
      if (overrides.count(pair.control) != 0 || std::isnan(pair.value)) continue;
      visit(static_cast<std::uint32_t>(pair.control), static_cast<double>(pair.value));
    }
  }
  // visit(control, value) for each override that holds a value (neither blank nor NaN).
  template <typename Visit>
  void forEachOverride(Visit&& visit) const {
    for (const auto& [control, entry] : overrides) {
      if (!entry.blank && !std::isnan(entry.value)) visit(control, entry.value);
    }
  }
  // Empties the slot of time - 10 blocks (called at the end of every block). A handler of the same
  // engine and ring size that dropped at the same time lends its slot, as with beginBlock.
  void dropOld(double time, const ControlHandler* sameRing = nullptr);
  void clearRing();
  // Writes a lane step's control updates (its controls, first block time, block count and
  // block-major values) into their slots, each slot replaced whole; blocks that lie more than 8
  // blocks before the engine's time are skipped and counted as late. Frees nothing while the
  // engine has a discard sink.
  void applyUpdates(const schedule::LaneStep& update);
  void applyUpdates(const std::vector<std::int32_t>& controls, double fromTime, std::int32_t blockCount,
                    const std::vector<float>& values);

  // Binds the list and copies its values into the defaults. The defaults grow into a new map when
  // the list's numbers would make them regrow in place; the map replaced then comes back (empty
  // otherwise), so that binding frees nothing.
  std::unordered_map<std::uint32_t, double> setControlList(ControlList* list);
  void setByName(const std::string& name, double value);
  void setMuted(bool flag) { muted = flag; }
  // A released override's entry is kept for the next override (up to kKeptOverrides of them), so
  // that releasing and moving overrides during a play frees nothing.
  void override(std::uint32_t control, ControlOverride value);
  void release(std::uint32_t control);
  void clearOverrides();
  bool hasOverride(std::uint32_t control) const { return overrides.count(control) != 0; }

  // The ring slot of a time.
  std::int32_t slotIndex(double time) const;
  // Remembers the slot of the block that starts at `time`: its many queries at that time then skip
  // slotIndex. Called between blocks, before any query of the block. A handler of the same engine
  // and ring size that remembered the same time lends its slot instead of a second computation.
  void beginBlock(double time, const ControlHandler* sameRing = nullptr);

  // As many as a live engine holds at once.
  static constexpr std::size_t kKeptOverrides = 256;
  // The controls that a slot has room for from the start: an update that departs from the defaults
  // in more of them gives its slots larger storage and discards the old (discards.h).
  static constexpr std::size_t kSlotRoom = 16;

  struct SlotValue {
    std::uint16_t control;
    float value;
  };

  Engine* engine;
  std::int32_t ringSize;
  double horizonSeconds;
  std::int32_t channel = -1;
  std::unordered_map<std::uint32_t, ControlOverride> overrides;
  ControlList* controlList = nullptr;
  bool muted = false;
  std::unordered_map<std::uint32_t, double> defaults;
  std::vector<std::vector<SlotValue>> ring;

 protected:
  double baseValueAt(double time, std::uint32_t control, double fallback) const {
    return ControlHandler::valueAt(time, control, fallback);
  }

 private:
  std::int32_t slotOf(double time) const { return time == blockTime_ ? blockSlot_ : slotIndex(time); }
  bool sharesRing(const ControlHandler* other) const {
    return other != nullptr && other->engine == engine && other->ringSize == ringSize;
  }
  void put(std::vector<SlotValue>& slot, std::uint16_t control, float value);

  std::vector<std::unordered_map<std::uint32_t, ControlOverride>::node_type> keptOverrides_;

  double blockTime_ = NAN;  // NaN equals no time: nothing remembered yet
  std::int32_t blockSlot_ = 0;
  double droppedTime_ = NAN;
  std::int32_t droppedSlot_ = 0;
  // False while no update has filled a slot since the ring was last cleared: dropOld then leaves the
  // ring untouched, which spares the idle channels a cache miss every block.
  bool ringFilled_ = false;
};

// The sound-effect channel's handler: all of its sound follows the one "virtual-noise" control.
class SoundEffectControlHandler : public ControlHandler {
 public:
  using ControlHandler::ControlHandler;
  double valueAt(double time, std::uint32_t control, double fallback) const override;
};

}  // namespace tessaro::audio_engine::synth
