#pragma once
// One auto-effect item of a kind the automation knows, on one effect entry: its parameters and the
// handlers, keyed by control name, that rewrite a control's value while the effect runs.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/automation/evaluator/control_entry.h"
#include "engine/automation/kinds/params.h"
#include "engine/model/records/automation_record.h"
#include "engine/model/effects/effect_record.h"

namespace tessaro::audio_engine::automation::detail {

class AutoEffect;

using PointList = std::vector<model::AutomationPoint>;
// (progress, value so far, base, length in beats) -> value.
using ValueHandler = std::function<double(double progress, double value, double base, double length)>;
// (default, base, length in beats) -> a curve over the effect, or none to leave the control to the
// value handler.
using CurveHandler = std::function<std::optional<PointList>(double defaultValue, double base, double length)>;

template <class Handler>
struct NamedHandler {
  std::string name;
  // May be empty: a manual kind marks the controls it takes over this way.
  Handler handler;
};

template <class Handler>
using HandlerList = std::vector<NamedHandler<Handler>>;

// The slot of that name, appended (empty) when the list has none.
template <class Handler>
Handler& handlerFor(HandlerList<Handler>& list, std::string_view name) {
  for (NamedHandler<Handler>& entry : list) {
    if (entry.name == name) return entry.handler;
  }
  return list.emplace_back(NamedHandler<Handler>{std::string(name), Handler()}).handler;
}

template <class Handler>
const NamedHandler<Handler>* findHandler(const HandlerList<Handler>& list, std::string_view name) {
  for (const NamedHandler<Handler>& entry : list) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

enum class InstanceClass : std::int32_t { plain = 0, manual = 1, stemsManual = 2, echoVst = 3 };

class Instance {
 public:
  explicit Instance(const AutoEffect& owner) : owner(&owner) {}
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  virtual ~Instance() = default;

  // The control's value at clip beat t, given the value so far. A registered curve plays while the
  // effect runs; otherwise the value handler does.
  virtual double value(const ControlEntry& control, double t, double v) const;
  virtual InstanceClass instanceClass() const { return InstanceClass::plain; }

  Params params;
  // The item's parameters (owned by the project).
  const std::vector<model::EffectParam>* effect = nullptr;
  // Read only by AutoEffect::followsOwnAutomation.
  bool listsControls = true;
  HandlerList<ValueHandler> valueHandlers;
  HandlerList<CurveHandler> curveHandlers;
  const AutoEffect* owner;
};

// Takes the effect's own automation curves over for the controls it marks.
class ManualInstance : public Instance {
 public:
  using Instance::Instance;
  double value(const ControlEntry& control, double t, double v) const override;
  InstanceClass instanceClass() const override { return InstanceClass::manual; }
};

// A manual stems transition: the stems follow the own curves while the effect runs, silenced on a
// side whose stems are disabled.
class StemsManualInstance : public Instance {
 public:
  using Instance::Instance;
  double value(const ControlEntry& control, double t, double v) const override;
  InstanceClass instanceClass() const override { return InstanceClass::stemsManual; }
};

// The echo transition, whose delay time holds before the effect starts too.
class EchoVstInstance : public Instance {
 public:
  using Instance::Instance;
  double value(const ControlEntry& control, double t, double v) const override;
  InstanceClass instanceClass() const override { return InstanceClass::echoVst; }
};

}  // namespace tessaro::audio_engine::automation::detail
