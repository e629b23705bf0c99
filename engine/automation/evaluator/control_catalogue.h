#pragma once
// Every control an evaluator knows: the registry's rows first, then the effect and plug-in
// parameters registered for the project under numbers from 1024 on. Found by name and by number;
// a dynamic control keeps the number the previous evaluator gave it.
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/automation/evaluator/control_entry.h"
#include "engine/automation/evaluator/dynamic_control_numbers.h"
#include "engine/automation/string_hash.h"
#include "engine/model/controls/control_registry.h"
#include "engine/model/project/project.h"

namespace tessaro::audio_engine::automation {

class ControlCatalogue {
 public:
  struct TwinSource {
    std::string name;
    std::int32_t number = 0;
  };

  static constexpr std::int32_t kLowFirst = 1024;
  static constexpr std::int32_t kLowLast = 16383;
  static constexpr std::int32_t kHighFirst = 16384;
  static constexpr std::int32_t kHighLast = 32767;
  static constexpr bool inLowRange(std::int32_t number) { return number >= kLowFirst && number <= kLowLast; }
  static constexpr bool inHighRange(std::int32_t number) { return number >= kHighFirst && number <= kHighLast; }

  // The project and the previous table must outlive the catalogue.
  ControlCatalogue(const model::ControlRegistry& registry, const model::Project& project,
                   const DynamicControlNumbers* previousNumbers);
  ControlCatalogue(const ControlCatalogue&) = delete;
  ControlCatalogue& operator=(const ControlCatalogue&) = delete;

  // Stores the entry (a dynamic one under its previous number when it had one); entries never move.
  const ControlEntry* add(ControlEntry entry);
  const ControlEntry* findByName(std::string_view name) const;
  const ControlEntry* findByNumber(std::int32_t number) const;
  bool hasControlName(std::string_view controlName) const;
  // The first entry, in catalogue order, with that controlName.
  const ControlEntry* findByControlName(std::string_view controlName) const;
  // In the order of adding.
  const std::deque<ControlEntry>& entries() const noexcept { return entries_; }

  // Registrations of dynamic controls. Each takes at most three numbers and is refused, adding
  // nothing, when the ranges cannot give it every number it needs.
  // Adds the entry and its node's enable control ("fx": node + "/8", "vst": node + "/tessaro-enabled").
  const ControlEntry* registerControl(ControlEntry entry);
  void addFxNodeControl(std::string_view node);
  // Makes sure a control of that name exists: false when it addresses no parameter of the project's
  // multi-effects or plug-in channels, or when no number is left for it.
  bool resolveControl(std::string_view name);
  bool registerVstParam(std::string_view name);
  void registerLaneEffectParam(std::string_view controlName, std::string_view nodeId, std::string_view pluginId,
                               const std::vector<model::VstEffect>& plugins, std::int32_t lane);
  static ControlEntry makeParamEntry(const model::PluginParameter& parameter, std::string_view name,
                                     std::int32_t number);

  // The lowest number of the range that no entry uses and none is reserved; -1 when none is left.
  std::int32_t nextFreeNumber(bool high) const;
  std::int32_t freeNumbers(bool high) const;
  // Sets heldBack from that index of entries() on, except on plug-in enable controls.
  void markHeldBackFrom(std::size_t index);
  const TwinSource* internalTwinOf(std::int32_t number) const;
  // By twin number, ascending.
  const std::map<std::int32_t, TwinSource>& internalTwins() const noexcept { return internalTwins_; }

 private:
  // A control that a registration will number, unless it has a number from the previous evaluator.
  struct Need {
    std::string_view name;
    bool high = false;
  };

  // The previous evaluator's number of the name, else the next free one of the range.
  std::int32_t numberFor(std::string_view name, bool high) const;
  bool hasPreviousNumber(std::string_view name) const;
  // Whether the ranges hold a free number for every need.
  bool hasRoom(std::initializer_list<Need> needs) const;
  bool isFree(std::int32_t number) const;
  void countTaken(std::int32_t number);
  // The node's enable control that registering the entry adds; empty when none is missing.
  std::string missingCompanion(const ControlEntry& entry) const;

  const model::Project* project_;
  std::deque<ControlEntry> entries_;
  std::unordered_map<std::string, ControlEntry*, StringHash, std::equal_to<>> byName_;
  std::unordered_map<std::int32_t, ControlEntry*> byNumber_;
  std::map<std::int32_t, TwinSource> internalTwins_;
  std::int32_t takenLow_ = 0;
  std::int32_t takenHigh_ = 0;
  const DynamicControlNumbers* previousNumbers_ = nullptr;
  std::unordered_set<std::int32_t> reserved_;
};

}  // namespace tessaro::audio_engine::automation
