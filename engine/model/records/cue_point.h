#pragma once
// Cue points: "systemCuePoints" inside "cueData", in audio and mix-data records.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/model/json/dom_fields.h"
#include "engine/model/json/json_fields.h"

namespace tessaro::audio_engine::model {

struct CuePoint {
  double beat = -1;
  double time = -1;
  double length = 0;
  std::int32_t type = 0;
  std::string name;
  std::string cueKey;

  bool operator==(const CuePoint&) const = default;
};

// The cue points of the record's member "cueData" (pieces ".cueData" and ".systemCuePoints").
std::vector<CuePoint> readCueData(const JsonFields& record);
std::vector<CuePoint> readCueData(const DomFields& record);

}  // namespace tessaro::audio_engine::model
