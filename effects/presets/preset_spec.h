#pragma once
// A tsofx preset as read from its document: the rack's settings and tree, the user controls, the
// mappings and the modulators. Nothing in it refers to another part of it but by ids and address
// texts.
#include <cstdint>
#include <string>
#include <vector>

#include "effects/modules/param_spec.h"
#include "effects/rack/control/curve.h"
#include "effects/rack/graph/mix_law.h"
#include "effects/rack/modulation/modulator_params.h"

namespace tso {

enum class TailMode : std::int32_t { Cut = 0, RingOut = 1 };
enum class ControlRole : std::int32_t { Amount = 0, Time = 1, Color = 2, Feedback = 3, BandKill = 4, Aux = 5 };
enum class PadAxis : std::int32_t { None = 0, X = 1, Y = 2 };
enum class MappingMode : std::int32_t { To = 0, Delta = 1, Steps = 2 };
enum class ChangeMode : std::int32_t { Immediate = 0, NextBeat = 1, Next16th = 2 };
enum class TriggerKind : std::int32_t { Engage = 0, ControlRise = 1, Cycle = 2 };

// A named value: a node parameter or a modulator parameter setting.
struct ParamSetting {
  std::string name;
  float value = 0.0f;
  bool operator==(const ParamSetting&) const = default;
};

// The text a parameter value was written as, when it was not a JSON number.
struct ParamText {
  std::string name;
  std::string text;
  bool operator==(const ParamText&) const = default;
};

struct ControlSpec {
  std::int32_t slot = 0;
  std::string id;
  std::string label;
  ControlRole role = ControlRole::Aux;
  PadAxis pad = PadAxis::None;
  bool bipolar = false;
  float defaultValue = 0.0f;
  float glideMs = 20.0f;
  std::vector<std::string> steps;
  bool operator==(const ControlSpec&) const = default;
};

struct NodeSpec {
  std::string id;
  std::string type;
  std::vector<ParamSetting> params;
  float wet = 1.0f;
  MixLaw mixLaw = MixLaw::Linear;
  std::vector<NodeSpec> nodes;
  // The bands of a split or the branches of a parallel.
  std::vector<NodeSpec> branches;
  float level = 0.0f;
  float pan = 0.0f;
  std::string asset;
  std::vector<ParamText> paramTexts;

  // Puts a current parameter value in: an existing item changes (and loses its source text) only
  // when the value differs; a new item is added only when the value differs from the default.
  void setParamValue(const ParamSpec& spec, float value);
  bool operator==(const NodeSpec&) const = default;
};

struct MappingSpec {
  std::string src;
  std::string dst;
  float zoneStart = 0.0f;
  float zoneEnd = 1.0f;
  MappingMode mode = MappingMode::To;
  float value = 0.0f;
  std::vector<float> stepValues;
  std::vector<std::string> stepLabels;
  std::string toText;
  std::vector<std::string> stepTexts;
  Curve curve;
  float hysteresis = 0.02f;
  bool polarity = false;  // false "uni", true "bi"
  ChangeMode change = ChangeMode::Immediate;
  bool operator==(const MappingSpec&) const = default;
};

struct ModulatorSpec {
  std::string id;
  ModulatorKind kind = ModulatorKind::BeatLfo;
  std::vector<ParamSetting> params;
  std::vector<float> levels;
  std::vector<bool> ties;
  Curve curve;
  TriggerKind trigger = TriggerKind::Engage;
  std::string triggerControl;
  bool operator==(const ModulatorSpec&) const = default;
};

struct ModulatorEntry {
  std::string id;
  std::string type;
  // The modulator object as compact JSON text.
  std::string source;
  ModulatorSpec spec;
  bool operator==(const ModulatorEntry&) const = default;
};

struct PresetSpec {
  std::int32_t formatVersion = 1;
  std::string id;
  std::string name;
  std::string category;
  std::string description;
  std::vector<std::string> tags;
  std::vector<ControlSpec> controls;
  float wet = 1.0f;
  float outputDb = 0.0f;
  TailMode tail = TailMode::Cut;
  float ceilingDb = 0.0f;
  MixLaw mixLaw = MixLaw::Linear;
  std::vector<NodeSpec> chain;
  std::vector<MappingSpec> mappings;
  std::vector<ModulatorEntry> modulators;
  std::string schema;
  // The "provenance" value as compact JSON text.
  std::string provenance;
  bool operator==(const PresetSpec&) const = default;
};

}  // namespace tso
