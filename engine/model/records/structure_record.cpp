/*
 * Reads beat data from a record of its own, passes it through shareBeats and stores it under the
 * record's key.
 */
#include "engine/model/records/structure_record.h"

#include "engine/model/json/record_root.h"

namespace tessaro::audio_engine::model {
namespace {

template <class Source>
StructureRecord read(std::string_view key, const Source& source) {
  StructureRecord result;
  result.key = key;
  const RecordRoot root("trackStructures", key);
  // The reader writes its problem texts into result.diagnostics, so result must exist before this
  // call.
  result.beats = shareBeats(readBeatData(root.fields(source, result.diagnostics)));
  return result;
}

}  // namespace

StructureRecord readStructureRecord(std::string_view key, const nlohmann::json& record) {
  return read(key, record);
}

StructureRecord readStructureRecord(std::string_view key, simdjson::dom::element record) {
  return read(key, record);
}

}  // namespace tessaro::audio_engine::model
