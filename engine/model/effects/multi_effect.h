#pragma once
// The project's multi-effects ("multiEffectList").
#include <cstdint>
#include <string>
#include <vector>

#include "engine/model/json/dom_fields.h"
#include "engine/model/effects/effect_channel.h"
#include "engine/model/json/json_fields.h"
#include "engine/model/json/record_diagnostics.h"

namespace tessaro::audio_engine::model {

// Read without problem texts.
struct MultiEffectParameter {
  bool fromObject = false;
  bool hasControlName = false;
  std::string controlName;
  std::string definition;
  std::string group;
  double defVal = 0;
  double minVal = 0;

  bool operator==(const MultiEffectParameter&) const = default;
};

struct MultiEffect {
  std::string id;
  std::string name;
  bool enabled = false;
  bool isOutEffect = false;
  std::int32_t order = -1;
  std::string xValue;
  std::string yValue;
  std::vector<EffectChannel> channelList;
  std::vector<MultiEffectParameter> parameters;

  bool operator==(const MultiEffect&) const = default;
};

// The first element that is not an object sets the diagnostics' failure and ends the list.
std::vector<MultiEffect> readMultiEffects(const JsonFields& record, RecordDiagnostics& diagnostics);
std::vector<MultiEffect> readMultiEffects(const DomFields& record, RecordDiagnostics& diagnostics);

}  // namespace tessaro::audio_engine::model
