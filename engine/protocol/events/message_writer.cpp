/*
 * Turns a typed protocol message into the JSON object that is sent for it. messageToJson visits
 * the variant and picks the write overload for the kind it holds. Each overload starts from an
 * object that names its type and adds the members; fields that may be absent are tested first or
 * go through setWhenPresent. Record lists go through upsertsToJson and removesToJson, which
 * callers can also use alone. No state is kept between calls, but JSON that a message carries as
 * text is parsed on the way, so malformed text throws.
 */
#include "engine/protocol/events/message_writer.h"

#include <string>

#include "engine/protocol/events/optional_member.h"

namespace tessaro::audio_engine::host {
namespace {

using nlohmann::json;

// The flags ask for exceptions and refuse comments, so bad text ends the whole write with a parse
// error and never yields a partial message.
json parseStrict(const std::string& text) { return json::parse(text, nullptr, true, false); }

// The one name and value pair makes an object, {"type": "stop"} for example, to which the
// overloads then add members.
json withType(std::string_view kind) { return json{{"type", kind}}; }

json write(const Hello& m) {
  json out = withType("hello");
  out["protocol"] = protocolRangeToJson(m.protocol.min, m.protocol.max);
  out["appVersion"] = m.appVersion;
  setWhenPresent(out, "registry", m.registry);
  return out;
}

json write(const LoadProject& m) {
  json out = withType("loadProject");
  out["epoch"] = m.epoch;
  out["rev"] = m.rev;
  // The record lists are nested under "records" here, whereas applyRecords has them as direct
  // members of the message.
  out["records"] = json{{"upserts", upsertsToJson(m.records.upserts)}, {"removes", removesToJson(m.records.removes)}};
  return out;
}

json write(const ApplyRecords& m) {
  json out = withType("applyRecords");
  out["epoch"] = m.epoch;
  // Both revisions are written: the one the changes build on and the one they lead to.
  out["baseRev"] = m.baseRev;
  out["rev"] = m.rev;
  out["upserts"] = upsertsToJson(m.records.upserts);
  out["removes"] = removesToJson(m.records.removes);
  return out;
}

json write(const Render& m) {
  json out = withType("render");
  out["id"] = m.id;
  // A fixed text, not a field of the message.
  out["mode"] = "export";
  out["epoch"] = m.epoch;
  out["rev"] = m.rev;
  // Absent options leave the member out altogether; the optional may only be dereferenced after
  // this test.
  if (m.options) out["options"] = playOptionsToJson(*m.options);
  setWhenPresent(out, "window", m.window);
  if (m.output) {
    // Path and format are written whenever there is an output, the two sizes only if they are set.
    json output{{"path", m.output->path}, {"format", m.output->format}};
    setWhenPresent(output, "bitDepth", m.output->bitDepth);
    setWhenPresent(output, "bitrate", m.output->bitrate);
    // The video settings are held as JSON text. Parsing them puts a JSON value into the message;
    // assigning the text would send a quoted string.
    if (m.output->video) output["video"] = parseStrict(*m.output->video);
    out["output"] = std::move(output);
  }
  return out;
}

json write(const RenderAck& m) {
  json out = withType("renderAck");
  out["id"] = m.id;
  out["seq"] = m.seq;
  return out;
}

json write(const Cancel& m) {
  json out = withType("cancel");
  out["id"] = m.id;
  return out;
}

json write(const Play& m) {
  json out = withType("play");
  setWhenPresent(out, "beat", m.beat);
  if (m.options) out["options"] = playOptionsToJson(*m.options);
  setWhenPresent(out, "hqStems", m.hqStems);
  return out;
}

json write(const Pause&) { return withType("pause"); }
json write(const Stop&) { return withType("stop"); }

json write(const Seek& m) {
  json out = withType("seek");
  out["beat"] = m.beat;
  setWhenPresent(out, "align", m.align);
  setWhenPresent(out, "alignment", m.alignment);
  return out;
}

json write(const SetLoop& m) {
  json out = withType("setLoop");
  // Without a loop the member is still written, as null, so the message says outright that there
  // is none. Both branches have to be json for the conditional to compile.
  out["loop"] = m.loop ? json{{"startBeat", m.loop->startBeat}, {"endBeat", m.loop->endBeat}} : json(nullptr);
  return out;
}

json write(const Override& m) {
  json out = withType("override");
  out["lane"] = m.lane;
  out["control"] = m.control;
  out["value"] = m.value;
  return out;
}

json write(const ReleaseOverride& m) {
  json out = withType("releaseOverride");
  out["lane"] = m.lane;
  out["control"] = m.control;
  return out;
}

json write(const Mute& m) {
  json out = withType("mute");
  out["lane"] = m.lane;
  out["muted"] = m.muted;
  return out;
}

json write(const Solo& m) {
  json out = withType("solo");
  out["lane"] = m.lane;
  out["soloed"] = m.soloed;
  return out;
}

json write(const SkipAutomation& m) {
  json out = withType("skipAutomation");
  out["lane"] = m.lane;
  return out;
}

json write(const StemSolos& m) {
  json out = withType("stemSolos");
  // Starts as an object so that no solos at all gives {} and not null. Were a name to come twice,
  // the later value would stand.
  json solos = json::object();
  for (const auto& [name, stem] : m.solos) solos[name] = stem;
  out["solos"] = std::move(solos);
  return out;
}

json write(const OutputVolume& m) {
  json out = withType("outputVolume");
  out["value"] = m.value;
  return out;
}

json write(const Crossfader& m) {
  json out = withType("crossfader");
  out["value"] = m.value;
  return out;
}

json write(const Metronome& m) {
  json out = withType("metronome");
  out["enabled"] = m.enabled;
  setWhenPresent(out, "volume", m.volume);
  setWhenPresent(out, "beatsPerBar", m.beatsPerBar);
  return out;
}

json write(const Preview& m) {
  json out = withType("preview");
  out["kind"] = m.kind;
  setWhenPresent(out, "beat", m.beat);
  setWhenPresent(out, "audioKey", m.audioKey);
  setWhenPresent(out, "startSeconds", m.startSeconds);
  setWhenPresent(out, "durationSeconds", m.durationSeconds);
  return out;
}

json write(const SubscribeTelemetry& m) {
  json out = withType("subscribeTelemetry");
  out["id"] = m.id;
  setWhenPresent(out, "tap", m.tap);
  // An absent list leaves the member out, while a list that is present but empty is written as [].
  if (m.controls) {
    json controls = json::array();
    for (const auto& control : *m.controls) controls.push_back(json{{"lane", control.lane}, {"control", control.control}});
    out["controls"] = std::move(controls);
  }
  setWhenPresent(out, "sourcePositions", m.sourcePositions);
  return out;
}

json write(const ListDevices&) { return withType("listDevices"); }

json write(const SetOutputDevice& m) {
  json out = withType("setOutputDevice");
  // Absence is marked by an empty string here and not by an optional, so an empty name or type is
  // left out of the message.
  if (!m.deviceName.empty()) out["deviceName"] = m.deviceName;
  if (!m.deviceType.empty()) out["deviceType"] = m.deviceType;
  return out;
}

json write(const AutomaticVolume& m) {
  json out = withType("automaticVolume");
  out["enabled"] = m.enabled;
  return out;
}

json write(const PluginRequest& m) {
  // The request's parameters become the message itself, not a nested member, and must be an object
  // or null, as nlohmann-json throws when a member is set on another kind. The three members below
  // are set afterwards so that they replace any parameters of the same name.
  json out = m.params;
  out["type"] = "plugin";
  out["id"] = m.id;
  out["op"] = m.op;
  return out;
}

json write(const PreviewMode& m) {
  json out = withType("previewMode");
  out["enabled"] = m.enabled;
  setWhenPresent(out, "align", m.align);
  setWhenPresent(out, "alignment", m.alignment);
  return out;
}

json write(const Waveform& m) {
  json out = withType("waveform");
  out["id"] = m.id;
  out["path"] = m.path;
  if (m.peaks) out["peaks"] = json{{"count", m.peaks->count}, {"sparse", m.peaks->sparse}};
  // Written only when true; false is expressed by leaving the member out.
  if (m.views) out["views"] = true;
  return out;
}

json write(const Decode& m) {
  json out = withType("decode");
  out["id"] = m.id;
  out["path"] = m.path;
  out["sampleRate"] = m.sampleRate;
  return out;
}

json write(const PreviewLoad& m) {
  json out = withType("previewLoad");
  out["path"] = m.path;
  out["start"] = m.start;
  out["end"] = m.end;
  out["play"] = m.play;
  setWhenPresent(out, "at", m.at);
  return out;
}

json write(const PreviewPlay& m) {
  json out = withType("previewPlay");
  setWhenPresent(out, "at", m.at);
  return out;
}

json write(const PreviewPause&) { return withType("previewPause"); }

json write(const PreviewSkip& m) {
  json out = withType("previewSkip");
  out["progress"] = m.progress;
  return out;
}

json write(const PreviewUnload&) { return withType("previewUnload"); }

json write(const StemsConfig& m) {
  json out = withType("stemsConfig");
  setWhenPresent(out, "device", m.device);
  setWhenPresent(out, "cacheSizeMB", m.cacheSizeMB);
  setWhenPresent(out, "hqPlayback", m.hqPlayback);
  return out;
}

json write(const StemsSeparate& m) {
  json out = withType("stemsSeparate");
  out["audioKey"] = m.audioKey;
  setWhenPresent(out, "stemType", m.stemType);
  return out;
}

json write(const StemsCancel& m) {
  json out = withType("stemsCancel");
  setWhenPresent(out, "audioKey", m.audioKey);
  setWhenPresent(out, "prepareId", m.prepareId);
  return out;
}

json write(const StemsClear& m) {
  json out = withType("stemsClear");
  out["audioKey"] = m.audioKey;
  return out;
}

json write(const StemsPrepare& m) {
  json out = withType("stemsPrepare");
  out["id"] = m.id;
  setWhenPresent(out, "fromBeat", m.fromBeat);
  setWhenPresent(out, "toBeat", m.toBeat);
  // As with a waveform's views, false is not written.
  if (m.allStems) out["allStems"] = true;
  return out;
}

json write(const SourceIndex& m) {
  json out = withType("sourceIndex");
  out["audio"] = m.audio;
  out["sourceKey"] = m.sourceKey;
  out["chunkVersion"] = m.chunkVersion;
  out["sampleRate"] = m.sampleRate;
  out["originalSampleCount"] = m.originalSampleCount;
  // Each chunk becomes a bare array of five values with no names, so their order is part of the
  // format: start offset, end offset, sample length, first and last pts. Swapping two would still
  // give valid JSON with a different meaning. No chunks gives [].
  json chunks = json::array();
  for (const auto& chunk : m.chunks) {
    chunks.push_back(json::array({chunk.startOffset, chunk.endOffset, chunk.sampleLength, chunk.startPts, chunk.lastPts}));
  }
  out["chunks"] = std::move(chunks);
  return out;
}

json write(const Memory& m) {
  json out = withType("memory");
  out["id"] = m.id;
  setWhenPresent(out, "owners", m.owners);
  return out;
}

json write(const Profile& m) {
  json out = withType("profile");
  out["id"] = m.id;
  out["action"] = m.action;
  setWhenPresent(out, "trace", m.trace);
  return out;
}

json write(const Reports& m) {
  json out = withType("reports");
  out["enabled"] = m.enabled;
  return out;
}

// Every field but redirectUri is written whatever its value, so a session that is signed out still
// sends signedIn as false.
json write(const StreamingSession& m) {
  json out = withType("streamingSession");
  out["provider"] = m.provider;
  out["environment"] = m.environment;
  out["folder"] = m.folder;
  setWhenPresent(out, "redirectUri", m.redirectUri);
  out["signedIn"] = m.signedIn;
  out["generation"] = m.generation;
  return out;
}

}  // namespace

// Keeps the order of the list, which matters when one key is upserted twice.
json upsertsToJson(const std::vector<RecordUpsert>& upserts) {
  json array = json::array();
  for (const auto& upsert : upserts) {
    // A record comes either as text or as a parsed value, and text wins if it is not empty. It is
    // parsed so that the record goes out as an object inside the message and not as a string.
    array.push_back(json{{"table", model::tableName(upsert.table)},
                         {"key", upsert.key},
                         {"record", upsert.recordText.empty() ? upsert.record : parseStrict(upsert.recordText)}});
  }
  return array;
}

json removesToJson(const std::vector<RecordRemove>& removes) {
  json array = json::array();
  // A remove needs only the table's name and the key.
  for (const auto& remove : removes) array.push_back(json{{"table", model::tableName(remove.table)}, {"key", remove.key}});
  return array;
}

json messageToJson(const Message& message) {
  // The overload is chosen at compile time for every kind in the variant, so a new kind without
  // its own write function above does not compile.
  return std::visit([](const auto& kind) { return write(kind); }, message);
}

}  // namespace tessaro::audio_engine::host
