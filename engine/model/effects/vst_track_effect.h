#pragma once
// A plug-in effect named by vstId with the control names of its parameters: the elements of a mix
// track's "trackEffects" and of the project's "masterEffects", which read it by different rules.
#include <string>
#include <vector>

#include "engine/model/json/dom_fields.h"
#include "engine/model/json/json_fields.h"

namespace tessaro::audio_engine::model {

struct VstTrackEffect {
  std::string id;
  std::string vstId;
  std::vector<std::string> parameters;
  bool enabled = true;

  bool operator==(const VstTrackEffect&) const = default;
};

// A mix track's "trackEffects": only objects with a "parameters" array are taken; elements are
// numbered in the only texts recorded ("id" and "vstId" that are present but not strings).
void readVstTrackEffects(const JsonFields& record, std::vector<VstTrackEffect>& effects);
void readVstTrackEffects(const DomFields& record, std::vector<VstTrackEffect>& effects);

// The project's "masterEffects": every element is taken; "enabled" is false only when it is false.
std::vector<VstTrackEffect> readMasterEffects(const JsonFields& record);
std::vector<VstTrackEffect> readMasterEffects(const DomFields& record);

}  // namespace tessaro::audio_engine::model
