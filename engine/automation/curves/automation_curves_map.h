#pragma once
// Automation curves by control name: the first record of each control the catalogue knows, pointing
// into the project's records, plus the curves made here, which the map owns.
#include <deque>
#include <unordered_map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/automation/string_hash.h"
#include "engine/model/records/automation_record.h"

namespace tessaro::audio_engine::automation {

class ControlCatalogue;

class AutomationCurvesMap {
 public:
  using Points = std::vector<model::AutomationPoint>;

  AutomationCurvesMap() = default;
  AutomationCurvesMap(const AutomationCurvesMap&) = delete;
  AutomationCurvesMap& operator=(const AutomationCurvesMap&) = delete;
  AutomationCurvesMap(AutomationCurvesMap&&) = default;
  AutomationCurvesMap& operator=(AutomationCurvesMap&&) = default;

  // For each record, in order, whose controlName the catalogue knows and is not yet a key: the
  // record's points (not copied). Later records of a control and unknown controls are skipped.
  static AutomationCurvesMap of(std::span<const model::Automation* const> records, const ControlCatalogue& catalogue);

  const Points* find(std::string_view name) const;
  // Points the name at a new owned list (a new name joins the name order).
  void replace(std::string_view name, Points points);
  // Control names in order of first insertion.
  const std::vector<std::string>& names() const noexcept { return names_; }
  bool empty() const noexcept { return byName_.empty(); }

 private:
  std::unordered_map<std::string, const Points*, StringHash, std::equal_to<>> byName_;
  std::vector<std::string> names_;
  // Element addresses stay valid while more are added.
  std::deque<Points> owned_;
};

}  // namespace tessaro::audio_engine::automation
