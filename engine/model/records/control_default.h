#pragma once
// Default values of controls: the member "controlDefaults" of effect, mix-data and project records.
#include <string>
#include <vector>

#include "engine/model/json/dom_fields.h"
#include "engine/model/json/json_fields.h"

namespace tessaro::audio_engine::model {

struct ControlDefault {
  std::string controlName;
  double value = 0;

  bool operator==(const ControlDefault&) const = default;
};

// Elements are numbered in problem texts (".controlDefaults[2]"); one that is not an object is
// kept with an empty name and value 0.
std::vector<ControlDefault> readControlDefaults(const JsonFields& record);
std::vector<ControlDefault> readControlDefaults(const DomFields& record);

}  // namespace tessaro::audio_engine::model
