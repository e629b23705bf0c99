/*
 * Fills a JingleRecord from a key and a JSON object, with the same template behind both parser
 * overloads so that their fallbacks cannot drift apart.
 */
#include "engine/model/records/jingle_record.h"

#include "engine/model/json/record_root.h"

namespace tessaro::audio_engine::model {
namespace {

template <class Source>
JingleRecord read(std::string_view key, const Source& source) {
  JingleRecord result;
  result.key = key;
  const RecordRoot root("jingles", key);
  const auto record = root.fields(source, result.diagnostics);
  result.mixDataKey = record.readString("mixDataKey");
  // Must stay directly after the read of mixDataKey, because the mark holds the count of problem
  // texts at this moment. Moving another read above it would make that field's texts count as part
  // of the mixDataKey group.
  result.diagnostics.setMark(0);
  result.type = record.readInt("type", 0);
  result.isClip = record.readBool("isClip", false);
  result.isLocal = record.readBool("isLocal", false);
  result.repeatCount = record.readNumber("repeatCount", 1.0);
  result.tempoMultiplierOverride = record.readInt("tempoMultiplierOverride", -1);
  result.bpmMultiplier = record.readNumber("bpmMultiplier", 1.0);
  result.linkedEffectBlock = record.readBool("linkedEffectBlock", false);
  return result;
}

}  // namespace

JingleRecord readJingleRecord(std::string_view key, const nlohmann::json& record) {
  return read(key, record);
}

JingleRecord readJingleRecord(std::string_view key, simdjson::dom::element record) {
  return read(key, record);
}

}  // namespace tessaro::audio_engine::model
