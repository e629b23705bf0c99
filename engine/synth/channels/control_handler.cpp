/*
 * Answers what value a control has at a time. An override ranks first, then the block's ring slot,
 * then the caller's fallback and last the defaults. applyUpdates writes slots, slotIndex maps a
 * time to its slot, and dropOld empties slots behind play so that the ring can go round.
 * beginBlock has to run before a block's queries, because it caches the slot that they share.
 * Override entries are recycled and an outgrown map of defaults goes back to the caller, so that
 * little is freed here.
 */
#include "engine/synth/channels/control_handler.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/core/math/js_number_conversions.h"
#include "engine/core/system/log.h"
#include "engine/schedule/beats/lane_step.h"
#include "engine/synth/discards.h"
#include "engine/synth/engine.h"

namespace tessaro::audio_engine::synth {

// The ten slots on top of the horizon leave room for the blocks behind play that dropOld has not
// emptied yet. A horizon of 0.5 s with blocks of 0.125 s gives 4 + 10 = 14 slots, and
// horizonSeconds becomes 1.75.
ControlHandler::ControlHandler(Engine& engine, double horizon)
    : engine(&engine),
      ringSize(static_cast<std::int32_t>(std::ceil(horizon / engine.blockDuration)) + 10),
      horizonSeconds(ringSize * engine.blockDuration),
      defaults{{7, 1.0}, {11, 1.0}, {8, 0.5}, {10, 0.5}, {140, 1.0}, {131, 1.0}, {141, 1.0}, {72, 20.0}, {73, 20.0}},
      ring(static_cast<std::size_t>(std::max(ringSize, 1))) {
  if (ringSize < 1) ringSize = 1;
  for (auto& slot : ring) slot.reserve(kSlotRoom);
  overrides.reserve(kKeptOverrides);
  keptOverrides_.reserve(kKeptOverrides);
}

// Rounds to the nearest block, so a time that drifted slightly through repeated addition still
// finds its slot. Negative times count as 0, and a quotient that is not finite gives slot 0. With
// blocks of 0.125 s and 14 slots, 2.0 s is block 16 and so slot 2.
std::int32_t ControlHandler::slotIndex(double time) const {
  if (time < 0) time = 0;
  const double quotient = time / engine->blockDuration;
  const double block = std::isfinite(quotient) ? jsmath::round(quotient) : 0.0;
  const std::int32_t number = jsmath::toInt32(block);
  const std::int32_t index = number % ringSize;
  // A huge block number wraps in the 32-bit conversion, so the remainder can be negative: -3 in a
  // ring of 14 becomes 11.
  return index < 0 ? index + ringSize : index;
}

void ControlHandler::beginBlock(double time, const ControlHandler* sameRing) {
  blockSlot_ = sharesRing(sameRing) && sameRing->blockTime_ == time ? sameRing->blockSlot_ : slotIndex(time);
  blockTime_ = time;
}

double ControlHandler::valueAt(double time, std::uint32_t control, double fallback) const {
  double value = NAN;
  // Slots store 16-bit numbers, so a larger control gets its value from an override, the fallback
  // or a default.
  if (control <= 65535) {
    const std::vector<SlotValue>& slot = ring[static_cast<std::size_t>(slotOf(std::max(time, 0.0)))];
    const auto found = std::lower_bound(slot.begin(), slot.end(), control,
                                        [](const SlotValue& pair, std::uint32_t c) { return pair.control < c; });
    if (found != slot.end() && found->control == control) value = found->value;
  }
  if (!overrides.empty()) {
    if (const auto found = overrides.find(control); found != overrides.end()) {
      value = found->second.blank ? NAN : found->second.value;
      // A blank override ends the search here with NaN, past the fallback and the default; a muted
      // volume still reads -120. An override that holds NaN without being blank goes on to the
      // fallback instead.
      if (found->second.blank) return control == 7 && muted ? -120.0 : value;
    }
  }
  if (std::isnan(value)) {
    if (!std::isnan(fallback)) {
      value = fallback;
    } else {
      const auto found = defaults.find(control);
      value = found == defaults.end() || std::isnan(found->second) ? 0.0 : found->second;
    }
  }
  if (control == 7 && muted) return -120.0;
  return value;
}

std::vector<double> ControlHandler::controlsAt(double time) const {
  std::vector<double> out;
  const std::vector<SlotValue>& slot = ring[static_cast<std::size_t>(slotIndex(time))];
  out.reserve(slot.size() * 2);
  forEachControlAt(time, [&out](std::uint32_t control, double value) {
    out.push_back(control);
    out.push_back(value);
  });
  return out;
}

void ControlHandler::dropOld(double time, const ControlHandler* sameRing) {
  const double tenBlocks = 10 * engine->blockDuration;
  // Early in play the time ten blocks back would be negative, and slotIndex would turn it into
  // slot 0, which may hold values still to be played.
  if (!(time > tenBlocks)) return;
  const double old = time - tenBlocks;
  droppedSlot_ = sharesRing(sameRing) && sameRing->droppedTime_ == old ? sameRing->droppedSlot_ : slotIndex(old);
  droppedTime_ = old;
  if (ringFilled_) ring[static_cast<std::size_t>(droppedSlot_)].clear();
}

void ControlHandler::clearRing() {
  for (auto& slot : ring) slot.clear();
  ringFilled_ = false;
}

// Keeps the slot sorted with one entry per control, which the binary search in valueAt relies on.
// A repeated control overwrites the earlier value.
void ControlHandler::put(std::vector<SlotValue>& slot, std::uint16_t control, float value) {
  // A control past the slot's last one appends without a search.
  if (slot.empty() || slot.back().control < control) {
    slot.push_back(SlotValue{control, value});
    return;
  }
  const auto found = std::lower_bound(slot.begin(), slot.end(), control,
                                      [](const SlotValue& pair, std::uint16_t c) { return pair.control < c; });
  if (found != slot.end() && found->control == control) {
    found->value = value;
  } else {
    slot.insert(found, SlotValue{control, value});
  }
}

void ControlHandler::applyUpdates(const std::vector<std::int32_t>& controls, double fromTime, std::int32_t blockCount,
                                  const std::vector<float>& values) {
  const double d = engine->blockDuration;
  const double earliest = std::max(engine->time - 8 * d, 0.0);
  std::int32_t skipped = 0;
  double start = fromTime;
  if (fromTime < earliest) {
    // Example: with d = 0.125 and the engine at 2.0, earliest is 1.0. An update of 5 blocks from
    // 0.75 skips 2, writes 3 from 1.0, and reads its values from row 2 on. If the whole update is
    // too old, the count drops to 0 or below and the loop does not run.
    skipped = jsmath::toInt32(jsmath::round((earliest - fromTime) / d));
    blockCount -= skipped;
    start = fromTime + skipped * d;
    engine->lateControlUpdates.fetch_add(1, std::memory_order_relaxed);
    if (core::logEnabled(core::LogLevel::debug)) {
      char text[128];
      std::snprintf(text, sizeof text, "fromTime adjusted %f %f %f", fromTime, start, engine->time);
      core::log(core::LogLevel::debug, text);
    }
  }
  const std::size_t n = controls.size();
  double t = start;
  for (std::int32_t i = 0; i < blockCount; ++i, t += d) {
    std::vector<SlotValue>& slot = ring[static_cast<std::size_t>(slotIndex(t))];
    // A control that this update leaves out loses its earlier value for the block and reads as its
    // fallback or default again.
    slot.clear();
    growKeeping(slot, n, engine->discards);
    const std::size_t base = static_cast<std::size_t>(skipped + i) * n;
    for (std::size_t j = 0; j < n; ++j) {
      // A record shorter than its block count declares gives no values for the missing blocks.
      if (base + j >= values.size()) break;
      // The ring keeps 16-bit control numbers; others would land on another control's entry.
      if (controls[j] < 0 || controls[j] > 65535) continue;
      put(slot, static_cast<std::uint16_t>(controls[j]), values[base + j]);
    }
    if (!slot.empty()) ringFilled_ = true;
  }
}

void ControlHandler::applyUpdates(const schedule::LaneStep& update) {
  applyUpdates(update.updateControls, update.firstBlockTime, update.blockCount, update.updateValues);
}

void ControlHandler::override(std::uint32_t control, ControlOverride value) {
  if (const auto found = overrides.find(control); found != overrides.end()) {
    found->second = value;
    return;
  }
  if (keptOverrides_.empty()) {
    overrides.emplace(control, value);
    return;
  }
  // Rekeying a spare map node and inserting it avoids allocating a new one.
  auto entry = std::move(keptOverrides_.back());
  keptOverrides_.pop_back();
  entry.key() = control;
  entry.mapped() = value;
  overrides.insert(std::move(entry));
}

void ControlHandler::release(std::uint32_t control) {
  auto entry = overrides.extract(control);
  // extract gives an empty handle when the control has no override. The list stops at its reserved
  // capacity, so it never regrows; a node beyond that is freed here.
  if (entry && keptOverrides_.size() < keptOverrides_.capacity()) keptOverrides_.push_back(std::move(entry));
}

void ControlHandler::clearOverrides() {
  while (!overrides.empty()) release(overrides.begin()->first);
}

std::unordered_map<std::uint32_t, double> ControlHandler::setControlList(ControlList* list) {
  std::unordered_map<std::uint32_t, double> replaced;
  controlList = list;
  if (list == nullptr) return replaced;
  std::size_t added = 0;
  for (const std::uint32_t number : list->numbers) added += defaults.count(number) == 0 ? 1 : 0;
  const std::size_t wanted = defaults.size() + added;
  // A map rehashes (and frees its old buckets) only when it outgrows its load factor.
  if (static_cast<double>(wanted) > defaults.max_load_factor() * static_cast<double>(defaults.bucket_count())) {
    // Reserving before the copy leaves room for the list's new numbers too. With 13 buckets at a
    // load factor of 1, 9 defaults and 6 new numbers make 15 and take this path. After the swap,
    // replaced holds the old map.
    replaced.reserve(wanted);
    replaced.insert(defaults.begin(), defaults.end());
    defaults.swap(replaced);
  }
  // The last entry of a repeated number wins, as in byNumber. Defaults that the list does not name
  // keep their values.
  for (const ControlListEntry& entry : list->entries) defaults[entry.number] = entry.value;
  return replaced;
}

void ControlHandler::setByName(const std::string& name, double value) {
  if (controlList == nullptr) return;
  const auto found = controlList->byName.find(name);
  if (found == controlList->byName.end()) return;
  defaults[found->second->number] = value;
  found->second->value = value;
}

// Control 1004 drives the rest: at 0.1 the volume reads -20 dB and control 103 reads 0.98. At zero
// or NaN the volume is -144 dB and other controls read as usual. The lookups go through
// baseValueAt, since a virtual call would recurse, and the caller's fallback is ignored.
double SoundEffectControlHandler::valueAt(double time, std::uint32_t control, double /*fallback*/) const {
  const double noise = baseValueAt(time, 1004, NAN);
  if (noise > 0) {
    switch (control) {
      case 201: return 1.0;
      case 7: return std::max(-144.0, 20.0 * std::log10(noise));
      case 102: return 20000.0;
      case 103: return 1.0 - 0.2 * noise;
      case 104: return 1.0;
      default: return baseValueAt(time, control, NAN);
    }
  }
  if (control == 7) return -144.0;
  return baseValueAt(time, control, NAN);
}

}  // namespace tessaro::audio_engine::synth
