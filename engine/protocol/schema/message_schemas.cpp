/*
 * Declares what each message kind may contain and checks whole messages against it. checkMessage
 * reads "type", finds the field list under that name and passes it to checkFields. A plugin
 * message takes a second step: its "op" selects further fields from pluginOpSchemas, which are
 * joined to the kind's own. The tables and shared checks are function-local statics, so each is
 * complete before another one that uses it copies from it.
 */
#include "engine/protocol/schema/message_schemas.h"

#include "engine/protocol/bad_message.h"
#include "engine/protocol/schema/basic_checks.h"

namespace tessaro::audio_engine::host {
namespace {

// Does the same as a plain Field with its default, but lets the tables state required and optional
// side by side.
Field requiredField(std::string name, Check check) { return Field{std::move(name), std::move(check), true}; }

// Kinds that carry a text id share this field; subscribeTelemetry declares its own "id" because
// its id is an integer.
Field id() { return requiredField("id", checkString); }

}  // namespace

// Each entry is checked in full before the next, so a bad table name in the third entry fails at
// "applyRecords.upserts[2].table". Only the outside of "record" is checked: it must be an object,
// whatever it holds. An empty list passes.
const Check& upsertListCheck() {
  static const Check check = arrayOf(objectOf({
      requiredField("table", checkRecordTable),
      requiredField("key", checkString),
      requiredField("record", checkObject),
  }));
  return check;
}

// Entries name a record without its content, so a "record" member copied over from an upsert is
// refused as an unknown field.
const Check& removeListCheck() {
  static const Check check = arrayOf(objectOf({
      requiredField("table", checkRecordTable),
      requiredField("key", checkString),
  }));
  return check;
}

// No field is required, so {} passes. Optional means that a member may be left out, not that it
// may be null: {"startBeat":null} fails with "not a number". A misspelt option is refused as an
// unknown field rather than ignored.
const Check& playOptionsCheck() {
  static const Check check = objectOf({
      optionalField("automaticVolume", checkBoolean),
      optionalField("fastEq", checkBoolean),
      optionalField("startBeat", checkNumber),
      optionalField("endBeat", checkNumber),
      optionalField("elastique", checkBoolean),
      optionalField("disableEqualizer", checkBoolean),
      optionalField("disableVst", checkBoolean),
      optionalField("renderScope", checkObject),
  });
  return check;
}

// The order inside a field list decides which failure is reported first: a seek whose "beat" and
// "align" are both wrong fails at "seek.beat". The order of the kinds has no effect on lookup,
// since the map sorts them by name.
const SchemaTable& messageSchemas() {
  // An empty list, as for "pause", still refuses members other than "type". Keys must differ,
  // because the map keeps just one entry per name. A new kind also changes the counts expected by
  // the message kind tests.
  static const SchemaTable table{
      {"hello",
       {requiredField("protocol", objectOf({requiredField("min", checkInteger32), requiredField("max", checkInteger32)})),
        requiredField("appVersion", checkString), optionalField("registry", checkObject)}},
      {"loadProject",
       {requiredField("epoch", checkInteger), requiredField("rev", checkInteger),
        requiredField("records", objectOf({requiredField("upserts", upsertListCheck()),
                                      requiredField("removes", removeListCheck())}))}},
      {"applyRecords",
       {requiredField("epoch", checkInteger), requiredField("baseRev", checkInteger), requiredField("rev", checkInteger),
        requiredField("upserts", upsertListCheck()), requiredField("removes", removeListCheck())}},
      {"render",
       {id(), requiredField("mode", oneOf({"export"})), requiredField("epoch", checkInteger), requiredField("rev", checkInteger),
        optionalField("options", playOptionsCheck()), optionalField("window", checkIntegerAtLeastOne),
        optionalField("output", checkRenderOutput)}},
      {"renderAck", {id(), requiredField("seq", checkInteger)}},
      {"cancel", {id()}},
      {"play",
       {optionalField("beat", checkNumber), optionalField("options", playOptionsCheck()), optionalField("hqStems", checkBoolean)}},
      {"pause", {}},
      {"stop", {}},
      {"seek", {requiredField("beat", checkNumber), optionalField("align", checkBoolean), optionalField("alignment", checkNumber)}},
      {"setLoop", {requiredField("loop", checkBeatRangeOrNull)}},
      {"override",
       {requiredField("lane", checkInteger), requiredField("control", checkString), requiredField("value", checkNumber)}},
      {"releaseOverride", {requiredField("lane", checkInteger), requiredField("control", checkString)}},
      {"mute", {requiredField("lane", checkInteger), requiredField("muted", checkBoolean)}},
      {"solo", {requiredField("lane", checkInteger), requiredField("soloed", checkBoolean)}},
      {"skipAutomation", {requiredField("lane", checkInteger)}},
      {"stemSolos", {requiredField("solos", checkStemSolos)}},
      {"outputVolume", {requiredField("value", checkNumber)}},
      {"crossfader", {requiredField("value", checkNumber)}},
      {"metronome",
       {requiredField("enabled", checkBoolean), optionalField("volume", checkNumber), optionalField("beatsPerBar", checkInteger)}},
      {"preview",
       {requiredField("kind", oneOf({"beat", "samples", "stop"})), optionalField("beat", checkNumber),
        optionalField("audioKey", checkString), optionalField("startSeconds", checkNumber),
        optionalField("durationSeconds", checkNumber)}},
      {"subscribeTelemetry",
       {requiredField("id", checkInteger), optionalField("tap", checkBoolean),
        optionalField("controls", arrayOf(objectOf({requiredField("lane", checkInteger), requiredField("control", checkString)}))),
        optionalField("sourcePositions", checkBoolean)}},
      {"listDevices", {}},
      {"setOutputDevice", {optionalField("deviceName", checkString), optionalField("deviceType", checkString)}},
      {"automaticVolume", {requiredField("enabled", checkBoolean)}},
      {"plugin", {id(), requiredField("op", checkString)}},
      {"previewMode",
       {requiredField("enabled", checkBoolean), optionalField("align", checkBoolean), optionalField("alignment", checkNumber)}},
      {"waveform",
       {id(), requiredField("path", checkString),
        optionalField("peaks",
                 objectOf({optionalField("count", checkIntegerAtLeastOne), optionalField("sparse", checkBoolean)})),
        optionalField("views", checkBoolean)}},
      {"decode", {id(), requiredField("path", checkString), requiredField("sampleRate", checkIntegerAtLeastOne)}},
      {"previewLoad",
       {requiredField("path", checkString), optionalField("start", checkNumber), optionalField("end", checkNumber),
        optionalField("play", checkBoolean), optionalField("at", checkNumber)}},
      {"previewPlay", {optionalField("at", checkNumber)}},
      {"previewPause", {}},
      {"previewSkip", {requiredField("progress", checkNumber)}},
      {"previewUnload", {}},
      {"stemsConfig",
       {optionalField("device", checkString), optionalField("cacheSizeMB", checkIntegerAtLeastOne),
        optionalField("hqPlayback", checkBoolean)}},
      {"stemsSeparate",
       {requiredField("audioKey", checkString),
        optionalField("stemType", oneOf({"stems", "stems-fast", "mdx-vocals", "mdx-instrumental"}))}},
      {"stemsCancel", {optionalField("audioKey", checkString), optionalField("prepareId", checkString)}},
      {"stemsClear", {requiredField("audioKey", checkString)}},
      {"stemsPrepare",
       {id(), optionalField("fromBeat", checkNumber), optionalField("toBeat", checkNumber), optionalField("allStems", checkBoolean)}},
      {"sourceIndex",
       {requiredField("audio", checkString), requiredField("sourceKey", checkString), requiredField("chunkVersion", checkInteger),
        requiredField("sampleRate", checkInteger), requiredField("originalSampleCount", checkInteger),
        requiredField("chunks", arrayOf(checkChunk))}},
      {"memory", {id(), optionalField("owners", checkInteger)}},
      {"profile", {id(), requiredField("action", oneOf({"start", "dump", "stop"})), optionalField("trace", checkString)}},
      {"reports", {requiredField("enabled", checkBoolean)}},
      {"streamingSession",
       {requiredField("provider", oneOf({"beatport"})), requiredField("environment", oneOf({"production", "staging"})),
        requiredField("folder", checkString), optionalField("redirectUri", checkString), requiredField("signedIn", checkBoolean),
        requiredField("generation", checkInteger)}},
  };
  // The same object is returned on each call, and checkMessage relies on its address to recognise
  // this table.
  return table;
}

// Lists only what an operation adds, since "id" and "op" come from the plugin kind. An operation
// with an empty list, such as "restartPluginHost", therefore accepts those two and "type" alone.
// Added names should stay different from "id" and "op": a repeated name would have its member
// checked twice, once under each entry.
const SchemaTable& pluginOpSchemas() {
  // Optional and nullable are separate permissions. For "loadPlugin", "pluginId" may be left out,
  // null or a string, while the other operations that name a "pluginId" require a string.
  static const SchemaTable table{
      {"loadPlugin",
       {requiredField("channel", checkInteger), requiredField("pluginName", checkString),
        requiredField("pluginFormat", oneOf({"VST3", "AudioUnit"})), optionalField("pluginId", nullable(checkString)),
        optionalField("pluginDescription", nullable(checkObject))}},
      {"setPluginGuiVisibility",
       {requiredField("channel", checkInteger), requiredField("pluginId", checkString), requiredField("visible", checkBoolean)}},
      {"togglePluginGuiVisibility", {requiredField("channel", checkInteger), requiredField("pluginId", checkString)}},
      {"hideAllPluginGuis", {}},
      {"restorePluginGuiVisibility", {requiredField("channel", checkInteger)}},
      {"getPluginState", {requiredField("channel", checkInteger), requiredField("pluginId", checkString)}},
      {"setParameters",
       {requiredField("channel", checkInteger),
        requiredField("parameterChanges",
                 arrayOf(objectOf({requiredField("pluginId", checkString), requiredField("parameterId", checkString),
                                   requiredField("value", checkNumber)})))}},
      {"enablePluginProcessing",
       {requiredField("channel", checkInteger), requiredField("pluginId", checkString), requiredField("enabled", checkBoolean)}},
      {"openLoopcloudPlugin", {}},
      {"setLoopcloudVolume", {requiredField("volume", checkNumber)}},
      {"restartPluginHost", {}},
      {"getPluginHostStatus", {}},
      {"bringPluginEditorsToFront", {}},
      {"setPluginEditorsHidden", {requiredField("hidden", checkBoolean)}},
  };
  return table;
}

// Gives up at the first problem by throwing BadMessage. Failures found before a schema is chosen
// carry the fixed prefix "message:" or "plugin:", later ones the path of the member concerned.
std::string checkMessage(const nlohmann::json& value, const SchemaTable& schemas) {
  if (!value.is_object()) throw BadMessage("message: not an object");
  const auto type = value.find("type");
  // The missing case has to be tested first, as the end iterator must not be dereferenced. A
  // "type" that is present but not a string gets the same text as an absent one.
  if (type == value.end() || !type->is_string()) throw BadMessage("message: no \"type\"");
  // Refers to the string inside the message, so no copy is made until the return.
  const auto& kind = type->get_ref<const std::string&>();
  const auto schema = schemas.find(kind);
  if (schema == schemas.end()) throw BadMessage("message: unknown type \"" + kind + "\"");
  // Compares addresses, not contents: with any other table, even one that holds a "plugin" entry,
  // the message is checked against that entry alone and "op" gets no special treatment.
  if (kind != "plugin" || &schemas != &messageSchemas()) {
    // SchemaPath keeps only a view of its root; kind lives in the message, which outlasts the
    // check.
    checkFields(value, schema->second, SchemaPath(kind));
    return kind;
  }
  // The kind's field list requires "op" too, but its value is needed earlier, to choose the
  // remaining fields. A bad "op" is therefore reported before a bad "id".
  const auto op = value.find("op");
  if (op == value.end() || !op->is_string()) throw BadMessage("plugin: no \"op\"");
  const auto& opName = op->get_ref<const std::string&>();
  const auto opSchema = pluginOpSchemas().find(opName);
  if (opSchema == pluginOpSchemas().end()) throw BadMessage("plugin: unknown op \"" + opName + "\"");
  // Works on a copy because the table is shared by later messages. For "setLoopcloudVolume" the
  // joined list is id, op, volume, so the kind's own fields are checked first.
  FieldList fields = schema->second;
  fields.insert(fields.end(), opSchema->second.begin(), opSchema->second.end());
  // Held in a local because SchemaPath does not own its text. A wrong volume is then reported at
  // "plugin.setLoopcloudVolume.volume".
  const std::string path = "plugin." + opName;
  checkFields(value, fields, SchemaPath(path));
  // The kind stays "plugin"; the operation shows up only in failure paths, and callers read it
  // from the message.
  return kind;
}

}  // namespace tessaro::audio_engine::host
