#pragma once
// The automation of one effect entry (one side of a transition, or a track effect): an instance per
// known auto-effect item, through which the value of a control passes in item order while the
// effect runs, and the effect's own automation curves.
//
// Built once by the control evaluator and only read afterwards, from any number of threads.
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/automation/curves/automation_curves_map.h"
#include "engine/automation/evaluator/control_entry.h"
#include "engine/automation/kinds/instance.h"

namespace tessaro::audio_engine::timeline::runtime {
class EffectEntry;
class ClipTimeline;
}  // namespace tessaro::audio_engine::timeline::runtime

namespace tessaro::audio_engine::automation {
class ControlCatalogue;
}

namespace tessaro::audio_engine::automation::detail {

class AutoEffect {
 public:
  // Instances keep a pointer to their owner, so an AutoEffect never moves. The entry (and the
  // timeline it belongs to) and the clip's curves must outlive it.
  AutoEffect(const timeline::runtime::EffectEntry& entry, const AutomationCurvesMap& clipAutomations,
             const ControlCatalogue& catalogue);
  AutoEffect(const AutoEffect&) = delete;
  AutoEffect& operator=(const AutoEffect&) = delete;
  ~AutoEffect();

  // 0 to 1 over the effect on the outgoing side and on track effects, 1 to 0 on the incoming side.
  double progress(double t) const;
  // The clip's own automation value where the effect hands over, or the control's default.
  double baseValue(const ControlEntry& control) const;
  // The effect's own curve of the control, or v.
  double followAutomation(const ControlEntry& control, double t, double v) const;
  // v passed through the instances in item order.
  double apply(const ControlEntry& control, double t, double v) const;
  // Whether the effect's own curve is what plays for the control.
  bool followsOwnAutomation(const ControlEntry& control) const;
  // Some instance registered a value handler entry (empty or not) for the name.
  bool hasValueHandler(std::string_view name) const;
  // Notes the numbers of the catalogue's controls (numbersByName: every number under each name) that
  // apply may change: the others it then passes through without asking the instances.
  void indexControls(const std::unordered_map<std::string_view, std::vector<std::int32_t>>& numbersByName);
  // False only for a control of the catalogue that apply passes through unchanged; true before
  // indexControls.
  bool mayChange(std::int32_t number) const;

  // Every control name the effect involves: its curves', its record's control defaults', then each
  // instance's value handler and curve handler names; repeats are kept.
  template <class Visitor>
  void forEachControlName(Visitor&& visit) const;

  const timeline::runtime::EffectEntry& entry() const noexcept { return *entry_; }
  const timeline::runtime::ClipTimeline& clip() const noexcept;
  bool ownSide() const noexcept;
  bool trackEffect() const noexcept;
  // The entry's duration, never below 0.
  double duration() const noexcept { return duration_; }
  const AutomationCurvesMap& automations() const noexcept { return automations_; }
  const AutomationCurvesMap& clipAutomations() const noexcept { return *clipAutomations_; }
  const std::vector<std::unique_ptr<Instance>>& instances() const noexcept { return instances_; }
  bool professionalScratch() const noexcept { return professionalScratch_; }

 private:
  void extendAutomationsToEnd(const ControlCatalogue& catalogue);
  void fillVirtualStemCurves();
  const std::vector<model::ControlDefault>& recordControlDefaults() const;

  const timeline::runtime::EffectEntry* entry_;
  const AutomationCurvesMap* clipAutomations_;
  double duration_;
  AutomationCurvesMap automations_;
  std::vector<std::unique_ptr<Instance>> instances_;
  bool professionalScratch_ = false;
  bool indexed_ = false;
  // Ascending.
  std::vector<std::int32_t> changedNumbers_;
};

template <class Visitor>
void AutoEffect::forEachControlName(Visitor&& visit) const {
  for (const std::string& name : automations_.names()) visit(std::string_view(name));
  for (const model::ControlDefault& entry : recordControlDefaults()) visit(std::string_view(entry.controlName));
  for (const std::unique_ptr<Instance>& instance : instances_) {
    for (const auto& handler : instance->valueHandlers) visit(std::string_view(handler.name));
    for (const auto& handler : instance->curveHandlers) visit(std::string_view(handler.name));
  }
}

// P("primaryLevel") on the outgoing side and track effects, P("level") on the incoming side; 0
// when the kind has no such row.
double levelOf(const AutoEffect& owner, const Params& params);

}  // namespace tessaro::audio_engine::automation::detail
