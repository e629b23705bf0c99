#pragma once
// Beat data under keys of their own (table "trackStructures").
#include <string_view>

#include "engine/model/records/beat_data.h"
#include "engine/model/json/record_diagnostics.h"

namespace tessaro::audio_engine::model {

struct StructureRecord : BeatData {
  RecordDiagnostics diagnostics;

  bool operator==(const StructureRecord&) const = default;
};

StructureRecord readStructureRecord(std::string_view key, const nlohmann::json& record);
StructureRecord readStructureRecord(std::string_view key, simdjson::dom::element record);

}  // namespace tessaro::audio_engine::model
