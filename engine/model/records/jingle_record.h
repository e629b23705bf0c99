#pragma once
// Jingles (table "jingles"): a mix track they play, with type, repetition and tempo settings.
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/model/json/dom_fields.h"
#include "engine/model/json/json_fields.h"
#include "engine/model/json/record_diagnostics.h"

namespace tessaro::audio_engine::model {

struct MixData;

struct Jingle {
  std::string key;
  // The mix track named by mixDataKey; set only in a built project.
  const MixData* resolvedMixData = nullptr;
  std::string mixDataKey;
  std::int32_t type = 0;
  bool isClip = false;
  bool isLocal = false;
  double repeatCount = 1.0;
  std::int32_t tempoMultiplierOverride = -1;
  double bpmMultiplier = 1.0;
  bool linkedEffectBlock = false;

  bool operator==(const Jingle&) const = default;
};

// Mark 0: the number of problem texts right after mixDataKey.
struct JingleRecord : Jingle {
  RecordDiagnostics diagnostics;

  bool operator==(const JingleRecord&) const = default;
};

JingleRecord readJingleRecord(std::string_view key, const nlohmann::json& record);
JingleRecord readJingleRecord(std::string_view key, simdjson::dom::element record);

}  // namespace tessaro::audio_engine::model
