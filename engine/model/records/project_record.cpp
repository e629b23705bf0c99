/*
 * Reads the project's own record, including its nested editor settings, effect lists and the key
 * lists of tracks and jingles. As the project has a single record, the root takes only a table
 * name and no key. Problem texts gather in the result while the fields are read, so the two marks
 * depend on the read order. The muted channels arrive as comma-separated text, which
 * parseChannelList turns into numbers.
 */
#include "engine/model/records/project_record.h"

#include <cmath>

#include "engine/model/json/c_number.h"
#include "engine/core/math/checked_conversions.h"
#include "engine/model/records/key_list.h"
#include "engine/model/json/record_root.h"

namespace tessaro::audio_engine::model {
namespace {

// Returns a view into the caller's text, so that text must outlive the result.
std::string_view trimmed(std::string_view piece) {
  constexpr std::string_view blanks = " \t\n\r";
  const auto first = piece.find_first_not_of(blanks);
  // Text of blanks only has no first character to keep; without this return, substr would get npos
  // as its start and throw.
  if (first == std::string_view::npos) return {};
  // Both positions are inclusive, hence the 1: for " 7 " first and last are both 1, which gives a
  // length of 1.
  return piece.substr(first, piece.find_last_not_of(blanks) - first + 1);
}

template <class Fields>
EditorSettings editorSettingsOf(const Fields& record) {
  const FieldPath link{&record.path(), ".editorSettings"};
  const Fields fields = record.child(record.findOfKind("editorSettings", FieldKind::object, "an object"), link);
  EditorSettings settings;
  settings.usesVocalLane = fields.readBool("usesVocalLane", false);
  settings.sampleLaneAmount = fields.readInt("sampleLaneAmount", 2);
  settings.hasSampleLanes = fields.readBool("hasSampleLanes", false);
  settings.voiceOverSidechainEnabled = fields.readBool("voiceOverSidechainEnabled", true);
  settings.voiceOverDuckingAmount = fields.readNumber("voiceOverDuckingAmount", 0.5);
  settings.voiceOverChannelGain = fields.readNumber("voiceOverChannelGain", 0);
  settings.lastVocalChannelIx = fields.readInt("lastVocalChannelIx", -1);
  settings.mutedChannels = parseChannelList(fields.readString("mutedChannels"));
  return settings;
}

template <class Source>
ProjectRecord read(const Source& source) {
  ProjectRecord result;
  const RecordRoot root("project");
  const auto record = root.fields(source, result.diagnostics);
  result.name = record.readString("name");
  result.mixProjectVersion = record.readInt("mixProjectVersion", 1);
  result.trackOffset = record.readNumber("trackOffset", 0);
  result.isCanvasMode = record.readBool("isCanvasMode", false);
  result.isMashup = record.readBool("isMashup", false);
  result.mixBpmManualMode = record.readBool("mixBpmManualMode", false);
  result.mixBpmFixedMode = record.readBool("mixBpmFixedMode", false);
  result.mixBpmStart = record.readNumber("mixBpmStart", -1);
  result.mixBpmEnd = record.readNumber("mixBpmEnd", -1);
  result.useLegacyBpmPointBehavior = record.readBool("useLegacyBpmPointBehavior", false);
  result.recordOutputGain = record.readNumber("recordOutputGain", 0);
  result.editorSettings = editorSettingsOf(record);
  result.controlDefaults = readControlDefaults(record);
  // Takes the diagnostics as well as the record, because this reader can set the failure text in
  // addition to adding problem texts.
  result.multiEffectList = readMultiEffects(record, result.diagnostics);
  result.vstListEffects = readVstEffects(record, "vstListEffects");
  result.vstListMaster = readVstEffects(record, "vstListMaster");
  result.masterEffects = readMasterEffects(record);
  result.mixList = readKeyList(record, "mixList");
  // Separates the texts of everything up to mixList from those of jingleList, so the two lists
  // must be read in this order around the marks.
  result.diagnostics.setMark(0);
  result.jingleList = readKeyList(record, "jingleList");
  result.diagnostics.setMark(1);
  return result;
}

}  // namespace

ProjectRecord readProjectRecord(const nlohmann::json& record) { return read(record); }

ProjectRecord readProjectRecord(simdjson::dom::element record) { return read(record); }

// Cuts one piece off the front in each round. "1,,3," gives 1, then an empty piece that is
// skipped, then 3, and the loop ends because nothing follows the last comma.
std::vector<std::int32_t> parseChannelList(std::string_view text) {
  std::vector<std::int32_t> channels;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view piece = text.substr(0, comma);
    // Shortens text before any check can continue the loop; otherwise a skipped piece would be met
    // again forever.
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    // A piece of blanks only is skipped like an empty one rather than read as channel 0.
    const std::string_view number = trimmed(piece);
    if (number.empty()) continue;
    const CNumber parsed = readCNumber(number);
    // Text left over after the number, as in "3x", rejects the piece, and so does a fraction such
    // as 2.5. The finite test is needed because infinity equals its own floor and would pass as
    // integral.
    if (parsed.usesUp(number) && std::isfinite(parsed.value) && parsed.value == std::floor(parsed.value)) {
      channels.push_back(core::int32FromDouble(parsed.value));
    }
  }
  return channels;
}

}  // namespace tessaro::audio_engine::model
