/*
 * Reads one audio record from either JSON form into an AudioRecord. The templates work on the
 * Fields interface, so the nlohmann and simdjson overloads share one implementation. read goes
 * through the members in turn and gathers problem texts in the record's diagnostics, while
 * fileIdentity uses plain lookups that report nothing. resolvedBeatData stays null, since that
 * link is set when a project is built.
 */
#include "engine/model/records/audio_record.h"

#include <algorithm>

#include "engine/core/math/checked_conversions.h"
#include "engine/model/json/record_root.h"

namespace tessaro::audio_engine::model {
namespace {

// A string gives its text, a number other than 0 its JSON text, anything else nothing.
template <class Fields>
std::string identityPart(const Fields& record, std::string_view name) {
  const auto member = record.find(name);
  switch (Fields::kindOfValue(member)) {
    case FieldKind::string: return std::string(Fields::stringOf(member));
    // Zero counts as not given: a size of 0 adds nothing to the identity, and a fileHash of 0
    // makes fileIdentity fall back to the key.
    case FieldKind::number: return Fields::numberOf(member) != 0 ? Fields::compactText(member) : std::string();
    default: return {};
  }
}

// A hash stands alone, without the key, so records with the same fileHash get the same identity.
// Without a hash, key "a1" with size 2048 and no lastModified gives "a1:2048", and an empty key
// gives "2048" with no leading colon.
template <class Fields>
std::string fileIdentity(const Fields& record, std::string_view key) {
  std::string hash = identityPart(record, "fileHash");
  if (!hash.empty()) return hash;
  std::string identity(key);
  for (const std::string& part : {identityPart(record, "size"), identityPart(record, "lastModified")}) {
    if (part.empty()) continue;
    if (!identity.empty()) identity += ':';
    identity += part;
  }
  return identity;
}

template <class Fields>
void readStemSegments(const Fields& record, std::vector<std::int32_t>& segments) {
  const auto array = record.findOfKind("stemSegmentsOnDevice", FieldKind::array, "an array");
  if (!Fields::present(array)) return;
  segments.reserve(Fields::sizeOf(array));
  // Elements that are not numbers are skipped, so [3, "x", 1, 3] ends as 1, 3, 3 after the sort.
  Fields::forEachElement(array, [&](auto element) {
    if (Fields::kindOfValue(element) == FieldKind::number) {
      segments.push_back(core::int32FromDouble(Fields::numberOf(element)));
    }
  });
  std::sort(segments.begin(), segments.end());
}

template <class Fields>
void readBpmLine(const Fields& record, std::vector<BpmPoint>& bpmLine) {
  const auto array = record.findOfKind("bpmLine", FieldKind::array, "an array");
  if (!Fields::present(array)) return;
  bpmLine.reserve(Fields::sizeOf(array));
  // The link holds a pointer to the record's path, so it is usable only while record lives.
  const FieldPath link{&record.path(), ".bpmLine"};
  Fields::forEachElement(array, [&](auto element) {
    const Fields fields = record.child(element, link);
    BpmPoint& point = bpmLine.emplace_back();
    point.time = fields.readNumber("time", 0);
    point.beatNr = fields.readInt("beatNr", -1);
    point.value = fields.readNumber("value", 0);
  });
}

template <class Fields>
void readBeatGrids(const Fields& record, std::vector<BeatGrid>& beatGrids) {
  const auto array = record.findOfKind("beatGrids", FieldKind::array, "an array");
  if (!Fields::present(array)) return;
  beatGrids.reserve(Fields::sizeOf(array));
  const FieldPath link{&record.path(), ".beatGrids"};
  Fields::forEachElement(array, [&](auto element) {
    const Fields fields = record.child(element, link);
    // Grids keep the array's order, which matters because the project build takes the first grid
    // whose beatDataSource matches.
    BeatGrid& grid = beatGrids.emplace_back();
    grid.beatDataSource = fields.readString("beatDataSource");
    grid.trackStructureKey = fields.readString("trackStructureKey");
    grid.startAnchorIx = fields.readInt("startAnchorIx", 0);
    grid.endAnchorIx = fields.readInt("endAnchorIx", 0);
  });
}

template <class Source>
AudioRecord read(std::string_view key, const Source& source) {
  AudioRecord result;
  result.key = key;
  // The embedded beats carry the audio's key, as BeatData names the record that holds them.
  result.beatData.key = key;
  const RecordRoot root("audio", key);
  // The reads below report into result.diagnostics, so changing their order changes the order of
  // the problem texts.
  const auto record = root.fields(source, result.diagnostics);
  result.name = record.readString("name");
  result.filePath = record.readString("filePath");
  result.sampleRate = record.readNumber("sampleRate", 0);
  result.duration = record.readNumber("duration", 0);
  result.didTrackStemSplit = record.readBool("didTrackStemSplit", false);
  result.hasFullQualityStems = record.readBool("hasFullQualityStems", false);
  // Left unset when the member is absent, so that "not given" stays distinct from false.
  if (record.has("stemsOnDevice")) result.stemsOnDevice = record.readBool("stemsOnDevice", false);
  readStemSegments(record, result.stemSegmentsOnDevice);
  result.stemsType = record.readString("stemsType");
  result.autoGainCalculated = record.readBool("autoGainCalculated", false);
  result.autoGain = record.readNumber("autoGain", 1.0);
  result.camelotKey = record.readInt("camelotKey", 0);
  result.veskKey = record.readInt("veskKey", 0);
  result.originalCamelotKey = record.readInt("originalCamelotKey", 0);
  result.bpm = record.readNumber("bpm", 120.0);
  readBpmLine(record, result.bpmLine);
  result.beatQuantize = record.readBool("beatQuantize", true);
  result.beatsPerBar = record.readInt("beatsPerBar", 4);
  result.beatDataSource = record.readString("beatDataSource");
  readBeatGrids(record, result.beatGrids);
  result.systemCuePoints = readCueData(record);
  // An absent or empty list gives null. Equal lists are not merged yet; internBeats does that
  // before the record is booked.
  result.beatData.beats = shareBeats(readBeatData(record));
  result.fileIdentity = fileIdentity(record, key);
  result.structureKey = record.readString("structureKey");
  return result;
}

}  // namespace

AudioRecord readAudioRecord(std::string_view key, const nlohmann::json& record) { return read(key, record); }

AudioRecord readAudioRecord(std::string_view key, simdjson::dom::element record) { return read(key, record); }

std::string readFileIdentity(const JsonFields& record, std::string_view key) { return fileIdentity(record, key); }

std::string readFileIdentity(const DomFields& record, std::string_view key) { return fileIdentity(record, key); }

}  // namespace tessaro::audio_engine::model
