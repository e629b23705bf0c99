#pragma once
// Effects placed in the mix: track effects (table "trackEffects") and automatic effects (table
// "autoEffects") share one record type; the table decides the path root and isTrackEffect's default.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model/records/control_default.h"
#include "engine/model/json/dom_fields.h"
#include "engine/model/json/json_fields.h"
#include "engine/model/json/record_diagnostics.h"
#include "engine/model/store/table.h"

namespace tessaro::audio_engine::model {

struct Automation;

enum class ParamKind : std::uint8_t { number = 0, boolean = 1, text = 2, none = 3 };

struct ParamValue {
  ParamKind kind = ParamKind::none;
  double number = 0;
  bool boolean = false;
  std::string text;

  bool operator==(const ParamValue&) const = default;
};

struct EffectParam {
  std::string name;
  ParamValue value;

  bool operator==(const EffectParam&) const = default;
};

struct EffectEntry {
  std::string effectName;
  bool hasEffectParams = false;
  // Ascending by name, one entry per name holding its last value.
  std::vector<EffectParam> effectParams;

  bool operator==(const EffectEntry&) const = default;
};

struct Effect {
  std::string key;
  std::string mixTrackKey;
  std::int32_t mixTrackAnchor = 0;
  double effectOffset = 0;
  double duration = 0;
  std::string effectType;
  std::string transitionType;
  bool isTrackEffect = false;
  bool isDisabled = false;
  bool locked = false;
  bool manual = false;
  bool hiddenAutomation = false;
  std::string linkedMixTrackKey;
  std::int32_t bpmLineMode = 0;
  double bpmLinePos = 0;
  double bpmLineLen = 0.5;
  std::int32_t bpmLineNoSyncSplit = 2;
  double tempoMultiplier = 1.0;
  bool filled = false;
  std::vector<EffectEntry> effects;
  std::vector<ControlDefault> controlDefaults;
  // Set only in a built project.
  std::vector<const Automation*> resolvedPrimaryAutomation;
  std::vector<const Automation*> resolvedSecondaryAutomation;
  std::vector<std::string> primaryAutomation;
  std::vector<std::string> secondaryAutomation;

  bool operator==(const Effect&) const = default;
};

// Marks: 0 after controlDefaults, 1 after primaryAutomation, 2 after secondaryAutomation. The first
// effects element that is not an object sets the failure text.
struct EffectRecord : Effect {
  RecordDiagnostics diagnostics;

  bool operator==(const EffectRecord&) const = default;
};

// The table is Table::trackEffects or Table::autoEffects.
EffectRecord readEffectRecord(Table table, std::string_view key, const nlohmann::json& record);
EffectRecord readEffectRecord(Table table, std::string_view key, simdjson::dom::element record);

void readEffectEntries(const JsonFields& record, EffectRecord& effect);
void readEffectEntries(const DomFields& record, EffectRecord& effect);

}  // namespace tessaro::audio_engine::model
