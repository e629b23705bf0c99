#pragma once
// Audio files that the project uses (table "audio").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model/records/beat_data.h"
#include "engine/model/records/cue_point.h"
#include "engine/model/json/dom_fields.h"
#include "engine/model/json/json_fields.h"
#include "engine/model/json/record_diagnostics.h"

namespace tessaro::audio_engine::model {

struct BpmPoint {
  double time = 0;
  std::int32_t beatNr = -1;
  double value = 0;

  bool operator==(const BpmPoint&) const = default;
};

struct BeatGrid {
  std::string beatDataSource;
  std::string trackStructureKey;
  std::int32_t startAnchorIx = 0;
  std::int32_t endAnchorIx = 0;

  bool operator==(const BeatGrid&) const = default;
};

struct Audio {
  std::string key;
  std::string name;
  std::string filePath;
  double sampleRate = 0;
  double duration = 0;
  double bpm = 120.0;
  std::vector<BpmPoint> bpmLine;
  bool beatQuantize = true;
  std::int32_t beatsPerBar = 4;
  std::string beatDataSource;
  std::vector<BeatGrid> beatGrids;
  std::vector<CuePoint> systemCuePoints;
  // The track structure named by structureKey, else this audio's own beatData; set only in a
  // built project.
  const BeatData* resolvedBeatData = nullptr;
  BeatData beatData;
  bool didTrackStemSplit = false;
  bool hasFullQualityStems = false;
  std::optional<bool> stemsOnDevice;
  // Ascending, duplicates kept.
  std::vector<std::int32_t> stemSegmentsOnDevice;
  std::string stemsType;
  bool autoGainCalculated = false;
  double autoGain = 1.0;
  std::int32_t camelotKey = 0;
  std::int32_t veskKey = 0;
  std::int32_t originalCamelotKey = 0;
  std::string fileIdentity;
  std::string structureKey;

  bool operator==(const Audio&) const = default;
};

struct AudioRecord : Audio {
  RecordDiagnostics diagnostics;

  bool operator==(const AudioRecord&) const = default;
};

AudioRecord readAudioRecord(std::string_view key, const nlohmann::json& record);
AudioRecord readAudioRecord(std::string_view key, simdjson::dom::element record);

// "fileHash" when it gives a text, else the key, "size" and "lastModified" joined with ":"
// (empty parts left out). None of the three members ever records a problem.
std::string readFileIdentity(const JsonFields& record, std::string_view key);
std::string readFileIdentity(const DomFields& record, std::string_view key);

}  // namespace tessaro::audio_engine::model
