/*
 * Turns control names into numbers and hands overrides on as ops, or keeps them until a map swap
 * defines their name. Queueing looks the name up again while it holds the pending lock, and a swap
 * installs the map before it takes that lock. Whichever comes second sees the other's work, so no
 * override is left waiting for a name that the new map already defines.
 */
#include "engine/engine/live/live_controls.h"

#include <algorithm>
#include <utility>

#include "engine/model/controls/control_registry.h"

namespace tessaro::audio_engine::engine {
namespace {

// Two full passes, so a match on name in a late row beats a match on controlName in an early one.
std::optional<std::int32_t> registryNumber(std::string_view name) {
  const std::vector<model::ControlDefinition>& rows = model::controlRegistry().controls;
  for (const model::ControlDefinition& row : rows) {
    if (row.synthControlNr > 0 && row.name == name) return row.synthControlNr;
  }
  for (const model::ControlDefinition& row : rows) {
    if (row.synthControlNr > 0 && row.controlName == name) return row.synthControlNr;
  }
  return std::nullopt;
}

}  // namespace

LiveControls::LiveControls(std::function<void(const LiveOp&)> post) : post_(std::move(post)) {}

std::optional<std::int32_t> LiveControls::mapped(std::string_view name) const {
  std::lock_guard lock(mapMutex_);
  if (!map_) return std::nullopt;
  return map_->find(name);
}

std::optional<std::int32_t> LiveControls::controlNumber(std::string_view name) const {
  // Registry rows without a control name would otherwise answer to the empty one.
  if (name.empty()) return std::nullopt;
  if (std::optional<std::int32_t> number = mapped(name)) return number;
  return registryNumber(name);
}

void LiveControls::post(std::int32_t lane, std::int32_t number, const std::optional<double>& value) const {
  // Both queue and replaceMap call this with pendingMutex_ held, so post_ must not call back into
  // a method that takes that lock.
  post_(value ? LiveOp::override(lane, number, *value) : LiveOp::release(lane, number));
}

bool LiveControls::queue(std::int32_t lane, const std::string& name, const std::optional<double>& value,
                         bool mayWait, std::int64_t now) {
  std::lock_guard lock(pendingMutex_);
  // The map may have been replaced since the caller looked.
  if (std::optional<std::int32_t> number = mapped(name)) {
    post(lane, *number, value);
    return true;
  }
  if (!mayWait || name.find('/') == std::string::npos) return false;
  const std::int64_t deadline = now + kWaitNanoseconds;
  const auto same = std::find_if(pending_.begin(), pending_.end(), [&](const PendingOverride& entry) {
    return entry.lane == lane && entry.name == name;
  });
  if (same != pending_.end()) {
    // The entry keeps its place in the list, so deadlines need not ascend and dropDue has to look
    // at the whole list.
    same->value = value;
    same->deadline = deadline;
  } else {
    pending_.push_back({lane, name, value, deadline});
  }
  return true;
}

void LiveControls::replaceMap(std::shared_ptr<const LiveControlMap> map) {
  // Declared before the locks so that it is destroyed after them: if this was the last reference,
  // the old map is freed with no lock held.
  std::shared_ptr<const LiveControlMap> previous;
  {
    std::lock_guard lock(mapMutex_);
    previous = std::exchange(map_, map);
    version_.fetch_add(1);
  }
  std::lock_guard lock(pendingMutex_);
  std::erase_if(pending_, [&](const PendingOverride& entry) {
    // A null map defines nothing, so all overrides go on waiting.
    const std::optional<std::int32_t> number = map ? map->find(entry.name) : std::nullopt;
    if (number) post(entry.lane, *number, entry.value);
    return number.has_value();
  });
}

void LiveControls::dropAll() {
  std::lock_guard lock(pendingMutex_);
  pending_.clear();
}

std::vector<std::string> LiveControls::dropDue(std::int64_t now) {
  std::vector<std::string> dropped;
  std::lock_guard lock(pendingMutex_);
  std::erase_if(pending_, [&](const PendingOverride& entry) {
    // The deadline itself counts as due: an override queued at 1 s has its deadline at 4 s and
    // goes when now is 4 s.
    if (entry.deadline > now) return false;
    dropped.push_back(entry.name);
    return true;
  });
  return dropped;
}

std::vector<LiveControls::PendingOverride> LiveControls::pending() const {
  std::lock_guard lock(pendingMutex_);
  return pending_;
}

}  // namespace tessaro::audio_engine::engine
