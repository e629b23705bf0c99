/*
 * Maps control names to point lists that live either in the records passed to of() or in the map's
 * own deque, so those records must outlive the map. Lookups return pointers to the lists, and the
 * name list grows only when a name is new, which keeps it free of duplicates.
 */
#include "engine/automation/curves/automation_curves_map.h"

#include "engine/automation/evaluator/control_catalogue.h"

namespace tessaro::audio_engine::automation {

AutomationCurvesMap AutomationCurvesMap::of(std::span<const model::Automation* const> records,
                                            const ControlCatalogue& catalogue) {
  AutomationCurvesMap map;
  for (const model::Automation* record : records) {
    if (record == nullptr || catalogue.findByName(record->controlName) == nullptr) continue;
    if (map.byName_.emplace(record->controlName, &record->points).second) map.names_.push_back(record->controlName);
  }
  return map;
}

const AutomationCurvesMap::Points* AutomationCurvesMap::find(std::string_view name) const {
  // Most clips and effects automate nothing: no need to hash the name.
  if (byName_.empty()) return nullptr;
  const auto found = byName_.find(name);
  return found == byName_.end() ? nullptr : found->second;
}

// A list replaced earlier stays in the deque until the map goes, so pointers that find() gave out
// before remain valid.
void AutomationCurvesMap::replace(std::string_view name, Points points) {
  const Points* stored = &owned_.emplace_back(std::move(points));
  const auto found = byName_.find(name);
  if (found != byName_.end()) {
    found->second = stored;
    return;
  }
  byName_.emplace(std::string(name), stored);
  names_.emplace_back(name);
}

}  // namespace tessaro::audio_engine::automation
