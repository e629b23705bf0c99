/*
 * Turns one JSON value into the typed Message of its kind. messageFromJson runs the schema check
 * first, finds the kind's position in kindNames and hands it to readKind, which builds the smaller
 * messages in place and passes the larger ones to a reader function. Most reading goes through
 * Members, a view that borrows a JSON object and moves strings out of it, so the value is used up
 * as it is read. The readers depend on the check having run, since they have no handling of their
 * own for a missing required member or a wrong type.
 */
#include "engine/protocol/messages/message_from_json.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "engine/protocol/schema/message_schemas.h"

namespace tessaro::audio_engine::host {
namespace {

using nlohmann::json;

// Reads members of a message that its schema has already accepted.
class Members {
 public:
  // Borrows the object, which has to outlive this view. Nested objects get a Members of their own
  // over a reference into the same message.
  explicit Members(json& object) : object_(object) {}

  // Moves the string out of the JSON value, so each key should be read as text only once; a second
  // read would find a moved-from string.
  std::string text(const char* key) { return std::move(object_[key].get_ref<std::string&>()); }
  // object_ is a reference to a non-const json, so operator[] inserts a null for an absent key
  // even in these const methods, and get() then throws on that null. Optional members therefore
  // need has() first.
  std::int64_t integer(const char* key) const { return object_[key].get<std::int64_t>(); }
  // Takes JSON integers too: both 4 and 4.0 give 4.0.
  double number(const char* key) const { return object_[key].get<double>(); }
  bool flag(const char* key) const { return object_[key].get<bool>(); }
  // Tests presence, not content: a member that holds null counts as present.
  bool has(const char* key) const { return object_.contains(key); }
  json& value(const char* key) { return object_[key]; }

  // An absent key gives an empty optional, which keeps "not sent" apart from a sent empty string,
  // 0 or false.
  std::optional<std::string> optionalText(const char* key) {
    return has(key) ? std::optional<std::string>(text(key)) : std::nullopt;
  }
  std::optional<std::int64_t> optionalInteger(const char* key) const {
    return has(key) ? std::optional<std::int64_t>(integer(key)) : std::nullopt;
  }
  std::optional<double> optionalNumber(const char* key) const {
    return has(key) ? std::optional<double>(number(key)) : std::nullopt;
  }
  std::optional<bool> optionalFlag(const char* key) const {
    return has(key) ? std::optional<bool>(flag(key)) : std::nullopt;
  }
  // The fallback stands in for an absent key only; a sent 0 or false is kept.
  double numberOr(const char* key, double fallback) const { return has(key) ? number(key) : fallback; }
  bool flagOr(const char* key, bool fallback) const { return has(key) ? flag(key) : fallback; }

 private:
  json& object_;
};

Hello readHello(json& message) {
  Members m(message);
  Hello hello;
  Members protocol(m.value("protocol"));
  hello.protocol = {static_cast<std::int32_t>(protocol.integer("min")),
                    static_cast<std::int32_t>(protocol.integer("max"))};
  hello.appVersion = m.text("appVersion");
  // The registry is moved over as JSON, with no conversion here; when absent, the field stays as
  // constructed.
  if (m.has("registry")) hello.registry = std::move(m.value("registry"));
  return hello;
}

// Here both lists stand inside "records", while applyRecords has them at the top level. They are
// moved out, and recordChangesFromJson runs its own checks on them.
LoadProject readLoadProject(json& message) {
  Members m(message);
  json& records = m.value("records");
  return LoadProject{m.integer("epoch"), m.integer("rev"),
                     recordChangesFromJson(std::move(records["upserts"]), std::move(records["removes"]))};
}

// Carries baseRev beside rev, which loadProject does not have.
ApplyRecords readApplyRecords(json& message) {
  Members m(message);
  return ApplyRecords{m.integer("epoch"), m.integer("baseRev"), m.integer("rev"),
                      recordChangesFromJson(std::move(m.value("upserts")), std::move(m.value("removes")))};
}

Render readRender(json& message) {
  Members m(message);
  Render render;
  render.id = m.text("id");
  render.epoch = m.integer("epoch");
  render.rev = m.integer("rev");
  // Receives the whole message rather than a nested object. The id has been moved out by now, so
  // its text can no longer be read from there.
  render.options = playOptionsFromJson(message);
  render.window = m.optionalInteger("window");
  if (m.has("output")) {
    Members output(m.value("output"));
    RenderOutput out;
    out.path = output.text("path");
    out.format = output.text("format");
    out.bitDepth = output.optionalInteger("bitDepth");
    out.bitrate = output.optionalInteger("bitrate");
    // dump() writes the parsed value back as JSON text, so the video settings travel on as a
    // string and their members are not read here.
    if (output.has("video")) out.video = output.value("video").dump();
    render.output = std::move(out);
  }
  return render;
}

Play readPlay(json& message) {
  Members m(message);
  return Play{m.optionalNumber("beat"), playOptionsFromJson(message), m.optionalFlag("hqStems")};
}

SetLoop readSetLoop(json& message) {
  Members m(message);
  SetLoop setLoop;
  // A null loop leaves setLoop.loop as constructed, while startBeat 4 and endBeat 8 give
  // BeatRange{4, 8}.
  if (!m.value("loop").is_null()) {
    Members loop(m.value("loop"));
    setLoop.loop = BeatRange{loop.number("startBeat"), loop.number("endBeat")};
  }
  return setLoop;
}

StemSolos readStemSolos(json& message) {
  StemSolos stemSolos;
  // The member names of "solos" are data, not fixed keys, so the object is iterated instead of
  // being read through Members. The name is copied and the text is moved.
  for (auto& member : message["solos"].items()) {
    stemSolos.solos.emplace(member.key(), std::move(member.value().get_ref<std::string&>()));
  }
  return stemSolos;
}

SubscribeTelemetry readSubscribeTelemetry(json& message) {
  Members m(message);
  SubscribeTelemetry subscription;
  subscription.id = m.integer("id");
  subscription.tap = m.optionalFlag("tap");
  // A sent empty list still assigns an empty vector, whereas an absent list leaves the field
  // untouched.
  if (m.has("controls")) {
    std::vector<TelemetryControl> controls;
    for (auto& element : m.value("controls")) {
      Members control(element);
      controls.push_back(TelemetryControl{control.integer("lane"), control.text("control")});
    }
    subscription.controls = std::move(controls);
  }
  subscription.sourcePositions = m.optionalFlag("sourcePositions");
  return subscription;
}

PluginRequest readPluginRequest(json& message) {
  Members m(message);
  PluginRequest request;
  request.id = m.text("id");
  request.op = m.text("op");
  // The parameters stand beside type, id and op in the message, so removing those three leaves
  // just the parameters: a message with id, op and "x": 1 ends with params {"x": 1}. It follows
  // that no parameter can use one of these three names. The id and op have to be taken before the
  // erasing, and m must not be used once message has been moved.
  message.erase("type");
  message.erase("id");
  message.erase("op");
  request.params = std::move(message);
  return request;
}

Waveform readWaveform(json& message) {
  Members m(message);
  Waveform waveform;
  waveform.id = m.text("id");
  waveform.path = m.text("path");
  // An empty peaks object still makes a request, with sparse false and count as PeaksRequest
  // constructs it. Without the member, waveform.peaks is not assigned.
  if (m.has("peaks")) {
    Members peaks(m.value("peaks"));
    PeaksRequest request;
    if (peaks.has("count")) request.count = peaks.integer("count");
    request.sparse = peaks.flagOr("sparse", false);
    waveform.peaks = request;
  }
  waveform.views = m.flagOr("views", false);
  return waveform;
}

SourceIndex readSourceIndex(json& message) {
  Members m(message);
  SourceIndex index;
  index.audio = m.text("audio");
  index.sourceKey = m.text("sourceKey");
  index.chunkVersion = m.integer("chunkVersion");
  index.sampleRate = m.integer("sampleRate");
  index.originalSampleCount = m.integer("originalSampleCount");
  const json& chunks = m.value("chunks");
  index.chunks.reserve(chunks.size());
  // A chunk is an array of integers read by position, so [a, b, c, d, e] fills SourceChunk's
  // members in their declared order. Indexing a const array does no bounds check, so five elements
  // per chunk is a precondition.
  for (const json& chunk : chunks) {
    index.chunks.push_back(SourceChunk{chunk[0].get<std::int64_t>(), chunk[1].get<std::int64_t>(),
                                       chunk[2].get<std::int64_t>(), chunk[3].get<std::int64_t>(),
                                       chunk[4].get<std::int64_t>()});
  }
  return index;
}

// Picks the reader by position in kindNames. The braced initialisers fill the structs by position
// as well, so their arguments have to follow the declared member order; swapping two members of
// the same type would still compile.
Message readKind(std::size_t kind, json& message) {
  Members m(message);
  switch (kind) {
    case kindIndex<Hello>: return readHello(message);
    case kindIndex<LoadProject>: return readLoadProject(message);
    case kindIndex<ApplyRecords>: return readApplyRecords(message);
    case kindIndex<Render>: return readRender(message);
    case kindIndex<RenderAck>: return RenderAck{m.text("id"), m.integer("seq")};
    case kindIndex<Cancel>: return Cancel{m.text("id")};
    case kindIndex<Play>: return readPlay(message);
    case kindIndex<Pause>: return Pause{};
    case kindIndex<Stop>: return Stop{};
    case kindIndex<Seek>: return Seek{m.number("beat"), m.optionalFlag("align"), m.optionalNumber("alignment")};
    case kindIndex<SetLoop>: return readSetLoop(message);
    case kindIndex<Override>: return Override{m.integer("lane"), m.text("control"), m.number("value")};
    case kindIndex<ReleaseOverride>: return ReleaseOverride{m.integer("lane"), m.text("control")};
    case kindIndex<Mute>: return Mute{m.integer("lane"), m.flag("muted")};
    case kindIndex<Solo>: return Solo{m.integer("lane"), m.flag("soloed")};
    case kindIndex<SkipAutomation>: return SkipAutomation{m.integer("lane")};
    case kindIndex<StemSolos>: return readStemSolos(message);
    case kindIndex<OutputVolume>: return OutputVolume{m.number("value")};
    case kindIndex<Crossfader>: return Crossfader{m.number("value")};
    case kindIndex<Metronome>: return Metronome{m.flag("enabled"), m.optionalNumber("volume"), m.optionalInteger("beatsPerBar")};
    case kindIndex<Preview>: {
      Preview preview;
      preview.kind = m.text("kind");
      preview.beat = m.optionalNumber("beat");
      preview.audioKey = m.optionalText("audioKey");
      preview.startSeconds = m.optionalNumber("startSeconds");
      preview.durationSeconds = m.optionalNumber("durationSeconds");
      return preview;
    }
    case kindIndex<SubscribeTelemetry>: return readSubscribeTelemetry(message);
    case kindIndex<ListDevices>: return ListDevices{};
    case kindIndex<SetOutputDevice>: {
      SetOutputDevice device;
      if (m.has("deviceName")) device.deviceName = m.text("deviceName");
      if (m.has("deviceType")) device.deviceType = m.text("deviceType");
      return device;
    }
    case kindIndex<AutomaticVolume>: return AutomaticVolume{m.flag("enabled")};
    case kindIndex<PluginRequest>: return readPluginRequest(message);
    case kindIndex<PreviewMode>: return PreviewMode{m.flag("enabled"), m.optionalFlag("align"), m.optionalNumber("alignment")};
    case kindIndex<Waveform>: return readWaveform(message);
    case kindIndex<Decode>: {
      Decode decode;
      decode.id = m.text("id");
      decode.path = m.text("path");
      decode.sampleRate = m.integer("sampleRate");
      return decode;
    }
    case kindIndex<PreviewLoad>: {
      PreviewLoad load;
      load.path = m.text("path");
      // With only path and start 0.25 sent, the result is start 0.25, end 1.0 and play true. The
      // at member has no fallback and stays empty.
      load.start = m.numberOr("start", 0.0);
      load.end = m.numberOr("end", 1.0);
      load.play = m.flagOr("play", true);
      load.at = m.optionalNumber("at");
      return load;
    }
    case kindIndex<PreviewPlay>: return PreviewPlay{m.optionalNumber("at")};
    case kindIndex<PreviewPause>: return PreviewPause{};
    case kindIndex<PreviewSkip>: return PreviewSkip{m.number("progress")};
    case kindIndex<PreviewUnload>: return PreviewUnload{};
    case kindIndex<StemsConfig>: return StemsConfig{m.optionalText("device"), m.optionalInteger("cacheSizeMB"), m.optionalFlag("hqPlayback")};
    case kindIndex<StemsSeparate>: {
      StemsSeparate separate;
      separate.audioKey = m.text("audioKey");
      separate.stemType = m.optionalText("stemType");
      return separate;
    }
    case kindIndex<StemsCancel>: {
      // Either id may be absent at this point, and both are passed on as sent.
      StemsCancel cancel;
      cancel.audioKey = m.optionalText("audioKey");
      cancel.prepareId = m.optionalText("prepareId");
      return cancel;
    }
    case kindIndex<StemsClear>: return StemsClear{m.text("audioKey")};
    case kindIndex<StemsPrepare>: {
      StemsPrepare prepare;
      prepare.id = m.text("id");
      prepare.fromBeat = m.optionalNumber("fromBeat");
      prepare.toBeat = m.optionalNumber("toBeat");
      prepare.allStems = m.flagOr("allStems", false);
      return prepare;
    }
    case kindIndex<SourceIndex>: return readSourceIndex(message);
    case kindIndex<Memory>: {
      Memory memory;
      memory.id = m.text("id");
      memory.owners = m.optionalInteger("owners");
      return memory;
    }
    case kindIndex<Profile>: {
      Profile profile;
      profile.id = m.text("id");
      profile.action = m.text("action");
      profile.trace = m.optionalText("trace");
      return profile;
    }
    case kindIndex<Reports>: return Reports{m.flag("enabled")};
    case kindIndex<StreamingSession>:
    // Sharing the last case with default gives each path a return value. It also means that an
    // index without a case of its own is read as a StreamingSession, so a new kind needs its case
    // here.
    default: {
      StreamingSession session;
      session.provider = m.text("provider");
      session.environment = m.text("environment");
      session.folder = m.text("folder");
      session.redirectUri = m.optionalText("redirectUri");
      session.signedIn = m.flag("signedIn");
      session.generation = m.integer("generation");
      return session;
    }
  }
}

}  // namespace

Message messageFromJson(nlohmann::json value) {
  // Has to come before any reading, because the readers assume accepted members and take the value
  // apart.
  const std::string kind = checkMessage(value, messageSchemas());
  // The distance from the start of kindNames is the index: the name in position 3 selects the case
  // whose kindIndex is 3. Both must keep the same order.
  const auto index = static_cast<std::size_t>(std::find(std::begin(kindNames), std::end(kindNames), kind) -
                                              std::begin(kindNames));
  return readKind(index, value);
}

}  // namespace tessaro::audio_engine::host
