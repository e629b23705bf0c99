/*
 * Builds a MixDataRecord from one JSON object, for either JSON parser. RecordRoot supplies the
 * field reader and ties it to the diagnostics of the result, and the helpers then read the nested
 * objects through child readers. The order of the reads in read() is part of the result, since the
 * marks divide the problem texts by position. Fades and repitch settings can also be read alone,
 * through the same helpers that the full read uses.
 */
#include "engine/model/records/mix_data_record.h"

#include "engine/core/math/js_number_conversions.h"
#include "engine/model/records/key_list.h"
#include "engine/model/json/record_root.h"

namespace tessaro::audio_engine::model {
namespace {

// Appends one entry for each array element, without filtering or sorting. An absent array leaves
// mixMap as the caller passed it.
template <class Fields>
void readMixMap(const Fields& record, std::vector<MixMapEntry>& mixMap) {
  const auto array = record.findOfKind("mixMap", FieldKind::array, "an array");
  if (!Fields::present(array)) return;
  mixMap.reserve(Fields::sizeOf(array));
  const FieldPath link{&record.path(), ".mixMap"};
  Fields::forEachElement(array, [&](auto element) {
    const Fields fields = record.child(element, link);
    MixMapEntry& entry = mixMap.emplace_back();
    entry.time = fields.readNumber("time", 0);
    entry.duration = fields.readNumber("duration", 0);
    entry.trackBeatIx = fields.readInt("trackBeatIx", 0);
  });
}

// Reads one side of the fades. The link is chained to the path of the enclosing "fades" reader, so
// for "in" the path ends in ".fades.in".
template <class Fields>
Fade readFade(const Fields& fades, std::string_view name, std::string_view piece) {
  const FieldPath link{&fades.path(), piece};
  const Fields fields = fades.child(fades.findOfKind(name, FieldKind::object, "an object"), link);
  Fade fade;
  fade.duration = fields.readNumber("duration", 0);
  fade.skew = fields.readNumber("skew", 0);
  fade.slope = fields.readNumber("slope", 0);
  return fade;
}

template <class Fields>
Fades fadesOf(const Fields& record) {
  const FieldPath link{&record.path(), ".fades"};
  const Fields fields = record.child(record.findOfKind("fades", FieldKind::object, "an object"), link);
  Fades fades;
  fades.in = readFade(fields, "in", ".in");
  fades.out = readFade(fields, "out", ".out");
  fades.hasCrossFade = fields.readBool("hasCrossFade", false);
  return fades;
}

// Changes value only if the member exists, so the caller must pass in the default. For a setting
// that starts as true, a missing member leaves true, the number 0 gives false, 0.5 gives true, and
// a string or null gives false.
template <class Fields>
void repitchBool(const Fields& settings, std::string_view name, bool& value) {
  const auto member = settings.find(name);
  switch (Fields::kindOfValue(member)) {
    case FieldKind::missing: break;
    case FieldKind::boolean: value = Fields::boolOf(member); break;
    case FieldKind::number: value = Fields::numberOf(member) != 0; break;
    default: value = false; break;
  }
}

// A number is taken modulo 2^32 and stored in its low 32 bits, so -1 and 4294967295 both read -1.
template <class Fields>
void repitchInt(const Fields& settings, std::string_view name, std::int32_t& value) {
  // Follows the same scheme as repitchBool: a missing member keeps the value passed in, while a
  // boolean, string or null sets it to 0.
  const auto member = settings.find(name);
  switch (Fields::kindOfValue(member)) {
    case FieldKind::missing: break;
    case FieldKind::number:
      value = jsmath::toInt32(Fields::numberOf(member));
      break;
    default: value = 0; break;
  }
}

template <class Fields>
RepitchSettings repitchSettingsOf(const Fields& record) {
  RepitchSettings settings;
  const auto member = record.find("repitchSettings");
  // Tests the kind by hand instead of using findOfKind, so a member that is not an object ends
  // here with all the defaults of RepitchSettings.
  if (Fields::kindOfValue(member) != FieldKind::object) return settings;
  // The record's own path is passed on without a ".repitchSettings" piece; the two helpers look
  // members up with find and never name a path.
  const Fields fields = record.child(member, record.path());
  repitchBool(fields, "channelsTogether", settings.channelsTogether);
  repitchInt(fields, "pitchQuality", settings.pitchQuality);
  repitchBool(fields, "formantCorrection", settings.formantCorrection);
  repitchBool(fields, "smoothening", settings.smoothening);
  repitchInt(fields, "windowSize", settings.windowSize);
  repitchBool(fields, "phaseIndependent", settings.phaseIndependent);
  repitchInt(fields, "detectionMode", settings.detectionMode);
  repitchInt(fields, "transientHandling", settings.transientHandling);
  repitchBool(fields, "stretchPrecise", settings.stretchPrecise);
  return settings;
}

// Uses plain find because readCueData looks up the same "cueData" member with findOfKind and an
// expected kind. If the member is not an object, loopMode keeps the value it had.
template <class Fields>
void readLoopMode(const Fields& record, std::int32_t& loopMode) {
  const auto cueData = record.find("cueData");
  if (Fields::kindOfValue(cueData) != FieldKind::object) return;
  const FieldPath link{&record.path(), ".cueData"};
  loopMode = record.child(cueData, link).readInt("loopMode", 0);
}

template <class Source>
MixDataRecord read(std::string_view key, const Source& source) {
  MixDataRecord result;
  result.key = key;
  const RecordRoot root("mixData", key);
  const auto record = root.fields(source, result.diagnostics);
  result.libraryKey = record.readString("libraryKey");
  // The fallbacks from here on repeat the member initialisers of MixData. Change both together, or
  // a record that lacks a member will differ from a default-constructed MixData.
  result.channel = record.readInt("channel", -1);
  readMixMap(record, result.mixMap);
  readLoopMode(record, result.loopMode);
  result.systemCuePoints = readCueData(record);
  result.fades = fadesOf(record);
  result.trackOutputGain = record.readNumber("trackOutputGain", 0);
  result.pitch = record.readNumber("pitch", 0);
  result.beatMode = record.readInt("beatMode", 2);
  result.elastiqueMode = record.readInt("elastiqueMode", 0);
  result.repitchVocalStem = record.readBool("repitchVocalStem", true);
  result.repitchDrumStem = record.readBool("repitchDrumStem", false);
  result.repitchBassStem = record.readBool("repitchBassStem", true);
  result.repitchMelodyStem = record.readBool("repitchMelodyStem", true);
  result.offBeatOffset = record.readNumber("offBeatOffset", 0);
  result.absolutePosition = record.readNumber("absolutePosition", 0);
  result.unquantizedStartTime = record.readNumber("unquantizedStartTime", 0);
  result.unquantizedEndTime = record.readNumber("unquantizedEndTime", 0);
  result.gridBpm = record.readNumber("gridBpm", -1);
  result.mixBpm = record.readNumber("mixBpm", -1);
  result.BPMFollowsGroove = record.readInt("BPMFollowsGroove", 0);
  result.linkMixRecordKey = record.readString("linkMixRecordKey");
  result.linkMixRecordCue = record.readInt("linkMixRecordCue", 2);
  result.linkMixRecordCueKey = record.readString("linkMixRecordCueKey");
  result.beatQuantize = record.readInt("beatQuantize", -1);
  result.beatDataSource = record.readString("beatDataSource");
  result.controlDefaults = readControlDefaults(record);
  // Each mark stores the number of problem texts so far, so the reads between two marks own the
  // texts between them. If three texts exist here and only structureKey adds one, the marks become
  // 3, 3 and 4. A new field belongs above this line unless it is meant to join a later group.
  result.diagnostics.setMark(0);
  result.automations = readKeyList(record, "automations");
  result.diagnostics.setMark(1);
  result.structureKey = record.readString("structureKey");
  result.diagnostics.setMark(2);
  result.repitchSettings = repitchSettingsOf(record);
  // Runs after the last mark, so a text added by this call lies beyond mark 2 and is not counted
  // as part of structureKey.
  readVstTrackEffects(record, result.trackEffects);
  return result;
}

}  // namespace

MixDataRecord readMixDataRecord(std::string_view key, const nlohmann::json& record) { return read(key, record); }

MixDataRecord readMixDataRecord(std::string_view key, simdjson::dom::element record) { return read(key, record); }

Fades readFades(const JsonFields& record) { return fadesOf(record); }
Fades readFades(const DomFields& record) { return fadesOf(record); }

RepitchSettings readRepitchSettings(const JsonFields& record) { return repitchSettingsOf(record); }
RepitchSettings readRepitchSettings(const DomFields& record) { return repitchSettingsOf(record); }

}  // namespace tessaro::audio_engine::model
