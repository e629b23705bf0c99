/*
 * Stores controls in a deque and indexes them by name and number with pointers into it. The
 * constructor adds the registry's rows, then reserves the numbers of the previous evaluator, so
 * that a control added later under a known name gets its old number back. The two taken counters
 * follow each number once, whether it was first reserved or first used.
 */
#include "engine/automation/evaluator/control_catalogue.h"

#include <cmath>

namespace tessaro::audio_engine::automation {

namespace {

double registryMinimum(const model::ControlDefinition& row) {
  if (!row.rangeMin || std::isnan(*row.rangeMin) || *row.rangeMin == 0) return 0;
  return *row.rangeMin;
}

}  // namespace

ControlCatalogue::ControlCatalogue(const model::ControlRegistry& registry, const model::Project& project,
                                   const DynamicControlNumbers* previousNumbers)
    : project_(&project) {
  for (const model::ControlDefinition& row : registry.controls) {
    add(ControlEntry{row.name, row.controlName, row.group, row.definition, row.synthControlNr, row.defval,
                     registryMinimum(row), false, row.colorIx == -1});
  }
  // Set only after the registry's rows are in, so that add() leaves their numbers alone.
  previousNumbers_ = previousNumbers;
  if (previousNumbers_ == nullptr) return;
  for (const auto& [name, number] : previousNumbers_->numbers) {
    if (byNumber_.contains(number)) continue;
    // Two names sharing one number reserve and count it once.
    if (reserved_.insert(number).second) countTaken(number);
  }
}

const ControlEntry* ControlCatalogue::add(ControlEntry entry) {
  if (previousNumbers_ != nullptr && entry.number >= kLowFirst) {
    const auto previous = previousNumbers_->numbers.find(entry.name);
    if (previous != previousNumbers_->numbers.end()) entry.number = previous->second;
  }
  ControlEntry& stored = entries_.emplace_back(std::move(entry));
  // A later entry with the same name or number takes over the index, while the earlier one stays
  // in entries_.
  byName_.insert_or_assign(stored.name, &stored);
  // A reserved number was counted by the constructor: if 1030 was reserved for a name, adding that
  // name again does not raise takenLow_ twice.
  if (!byNumber_.contains(stored.number) && !reserved_.contains(stored.number)) countTaken(stored.number);
  byNumber_.insert_or_assign(stored.number, &stored);
  return &stored;
}

const ControlEntry* ControlCatalogue::findByName(std::string_view name) const {
  const auto found = byName_.find(name);
  return found == byName_.end() ? nullptr : found->second;
}

const ControlEntry* ControlCatalogue::findByNumber(std::int32_t number) const {
  const auto found = byNumber_.find(number);
  return found == byNumber_.end() ? nullptr : found->second;
}

bool ControlCatalogue::hasControlName(std::string_view controlName) const {
  return findByControlName(controlName) != nullptr;
}

// Scans the entries, since controlName has no index; on duplicates the earliest wins, unlike in
// findByName.
const ControlEntry* ControlCatalogue::findByControlName(std::string_view controlName) const {
  for (const ControlEntry& entry : entries_) {
    if (entry.controlName == controlName) return &entry;
  }
  return nullptr;
}

// Numbers below 1024 or above 32767 belong to neither range and are not counted.
void ControlCatalogue::countTaken(std::int32_t number) {
  if (inLowRange(number)) {
    ++takenLow_;
  } else if (inHighRange(number)) {
    ++takenHigh_;
  }
}

}  // namespace tessaro::audio_engine::automation
