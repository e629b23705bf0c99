/*
 * Turns each event record into a JSON object whose "type" member names the event kind. Members
 * that are always written go into one initializer list, and optional ones are added afterwards,
 * mostly through setWhenPresent. The per-job stem events start from the object that stemJobFields
 * returns and add their own members to it. The builders share no state, so they can be called in
 * any order.
 */
#include "engine/protocol/events/outgoing_events.h"

#include "engine/protocol/events/optional_member.h"

namespace tessaro::audio_engine::host {
namespace {

using nlohmann::json;

// Used for both "heap" and "mapped" of a category, so the two objects have the same three keys.
json totalsToJson(const core::memory::Totals& totals) {
  return json{{"current", totals.current}, {"peak", totals.peak}, {"count", totals.count}};
}

}  // namespace

// An error that has neither a request nor an id comes out with just "type", "code" and "message".
json errorMessage(const ErrorEvent& event) {
  json message{{"type", "error"}, {"code", event.code}, {"message", event.message}};
  setWhenPresent(message, "request", event.request);
  setWhenPresent(message, "id", event.id);
  return message;
}

// The range is written by protocolRangeToJson, beside the single "protocolVersion". An empty
// capabilities list still appears, as [].
json readyMessage(const ReadyEvent& event) {
  return json{{"type", "ready"},
              {"protocolVersion", event.protocolVersion},
              {"protocol", protocolRangeToJson(event.protocol.min, event.protocol.max)},
              {"engineVersion", event.engineVersion},
              {"buildRevision", event.buildRevision},
              {"capabilities", event.capabilities}};
}

// The loop counter is both the Category value and the index into report.categories, so the enum
// has to run from 0 to kCategoryCount - 1 without gaps, in the order of that array.
json memoryResultMessage(const MemoryResultEvent& event) {
  using core::memory::Category;
  const core::memory::Report& report = event.report;
  json categories = json::array();
  for (int index = 0; index < core::memory::kCategoryCount; ++index) {
    const auto category = static_cast<Category>(index);
    json entry{{"name", core::memory::categoryName(category)}};
    // Written only when true: a category that is not estimated has no "estimated" key at all,
    // rather than false.
    if (core::memory::isEstimated(category)) entry["estimated"] = true;
    entry["heap"] = totalsToJson(report.categories[index].heap);
    entry["mapped"] = totalsToJson(report.categories[index].mapped);
    categories.push_back(std::move(entry));
  }
  json message{{"type", "memoryResult"},
               {"id", event.id},
               {"categories", std::move(categories)},
               {"heapBytes", report.heapBytes},
               {"mappedBytes", report.mappedBytes},
               {"residentBytes", report.residentBytes},
               {"peakResidentBytes", report.peakResidentBytes},
               {"footprintBytes", report.footprintBytes},
               {"mallocInUseBytes", report.mallocInUseBytes},
               {"retainedFreeBytes", report.retainedFreeBytes},
               {"untrackedBytes", report.untrackedBytes}};
  // The flag decides whether the key exists, not the length of the list. With withOwners set and
  // no owners the message holds "owners": [], and with it unset there is no "owners" key, so a
  // reader can tell the two apart.
  if (event.withOwners) {
    // Has to start as an explicit array: a default json value is null, and with no owners to push
    // it would be written as null.
    json owners = json::array();
    for (const auto& owner : report.owners) {
      owners.push_back(json{{"owner", owner.owner},
                            {"category", core::memory::categoryName(owner.category)},
                            {"kind", core::memory::kindName(owner.kind)},
                            {"bytes", owner.bytes}});
    }
    message["owners"] = std::move(owners);
  }
  return message;
}

json profileResultMessage(const ProfileResultEvent& event) {
  json message{{"type", "profileResult"}, {"id", event.id}, {"action", event.action}, {"running", event.running}};
  // A default json value is null and fails this test, so a result without a profile gets no
  // "profile" key. Arrays, strings and numbers are left out in the same way.
  if (event.profile.is_object()) message["profile"] = event.profile;
  setWhenPresent(message, "trace", event.trace);
  return message;
}

// An empty diagnostics list is written as [], so the key is there in each of these messages.
json recordsAppliedMessage(const RecordsAppliedEvent& event) {
  return json{{"type", "recordsApplied"}, {"epoch", event.epoch}, {"rev", event.rev}, {"diagnostics", event.diagnostics}};
}

json recordsRejectedMessage(const RecordsRejectedEvent& event) {
  return json{{"type", "recordsRejected"},
              {"epoch", event.epoch},
              {"rev", event.rev},
              {"reason", event.reason},
              {"message", event.message}};
}

// "channels" and "format" are constants here and have no member in the record. They fix the frame
// size: two channels of 4-byte floats make 8 bytes, so 512 frames take 4096 bytes. A change of
// sample layout has to change these two values as well.
json renderStartedMessage(const RenderStartedEvent& event) {
  return json{{"type", "renderStarted"},   {"id", event.id},
              {"sampleRate", event.sampleRate}, {"channels", 2},
              {"format", "f32-interleaved"},    {"beats", event.beats},
              {"totalMixSeconds", event.totalMixSeconds}};
}

// "frames" and "beatTime" are independent of each other: either may be written without the other.
json renderProgressMessage(const RenderProgressEvent& event) {
  json message{{"type", "renderProgress"},      {"id", event.id},
               {"beat", event.beat},             {"beats", event.beats},
               {"mixSeconds", event.mixSeconds}, {"totalMixSeconds", event.totalMixSeconds}};
  setWhenPresent(message, "frames", event.frames);
  setWhenPresent(message, "beatTime", event.beatTime);
  return message;
}

// Describes a block by number, length and time; the record holds no samples, so none are in this
// JSON.
json renderBlockMessage(const RenderBlockEvent& event) {
  return json{{"type", "renderBlock"},
              {"id", event.id},
              {"seq", event.seq},
              {"frames", event.frames},
              {"beatTime", event.beatTime}};
}

// Each optional part is tested on its own and none is checked against status, so whoever fills the
// record decides which parts go with "done", "cancelled" or "failed".
json renderResultMessage(const RenderResultEvent& event) {
  json message{{"type", "renderResult"}, {"id", event.id}, {"status", event.status}};
  if (event.report) {
    const RenderReport& report = *event.report;
    json written{{"sampleRate", report.sampleRate},         {"recordedFrames", report.recordedFrames},
                 {"trimmedFrames", report.trimmedFrames},   {"writtenFrames", report.writtenFrames},
                 {"coverageMisses", report.coverageMisses}, {"totalSeconds", report.totalSeconds},
                 {"diagnostics", report.diagnostics}};
    // An empty list leaves the key out, unlike "diagnostics" above, which is written as [] when
    // empty.
    if (!report.beatPlayTimes.empty()) {
      json pairs = json::array();
      // Each pair becomes an array of two numbers in the same order: {4.0, 2.5} is written as
      // [4.0, 2.5].
      for (const auto& [first, second] : report.beatPlayTimes) pairs.push_back(json::array({first, second}));
      written["beatPlayTimes"] = std::move(pairs);
    }
    message["report"] = std::move(written);
  }
  setWhenPresent(message, "error", event.error);
  // Written by hand because setWhenPresent assigns the value directly and would need a JSON
  // conversion for RenderOutputFile.
  if (event.output) message["output"] = json{{"path", event.output->path}, {"bytes", event.output->bytes}};
  setWhenPresent(message, "code", event.code);
  setWhenPresent(message, "detail", event.detail);
  return message;
}

json stemsProgressMessage(const StemsProgressEvent& event) {
  json message = stemJobFields("stemsProgress", event.job);
  // Assigning by key replaces a member of the same name, so keys added after stemJobFields must
  // differ from the ones it writes, such as "part" or "length".
  message["progress"] = event.progress;
  message["speed"] = event.speed;
  message["device"] = event.device;
  return message;
}

json stemsDoneMessage(const StemsDoneEvent& event) {
  json message = stemJobFields("stemsDone", event.job);
  message["device"] = event.device;
  return message;
}

json stemsFailedMessage(const StemsFailedEvent& event) {
  json message = stemJobFields("stemsFailed", event.job);
  message["code"] = event.code;
  message["message"] = event.message;
  return message;
}

// Answers for a whole beat range under one id, so it carries counts of jobs instead of the fields
// of one job.
json stemsPreparedMessage(const StemsPreparedEvent& event) {
  return json{{"type", "stemsPrepared"}, {"id", event.id},   {"fromBeat", event.fromBeat},
              {"toBeat", event.toBeat},  {"jobs", event.jobs}, {"failed", event.failed}};
}

// Has no request id: the audioKey and stemType pair identifies what was separated.
json stemsSeparatedMessage(const StemsSeparatedEvent& event) {
  return json{{"type", "stemsSeparated"}, {"audioKey", event.audioKey}, {"stemType", event.stemType},
              {"jobs", event.jobs},       {"failed", event.failed},     {"complete", event.complete}};
}

// "reason" depends only on whether it holds a value, not on available.
json stemsStateMessage(const StemsStateEvent& event) {
  json message{{"type", "stemsState"}, {"available", event.available}};
  setWhenPresent(message, "reason", event.reason);
  return message;
}

json streamingStateMessage(const StreamingStateEvent& event) {
  json message{{"type", "streamingState"}, {"provider", event.provider}, {"state", event.state}};
  setWhenPresent(message, "message", event.message);
  setWhenPresent(message, "maximumDecks", event.maximumDecks);
  setWhenPresent(message, "sdkVersion", event.sdkVersion);
  return message;
}

// The two counts are always written, even when 0; only "message" can be missing.
json streamingTrackMessage(const StreamingTrackEvent& event) {
  json message{{"type", "streamingTrack"}, {"provider", event.provider},     {"path", event.path},
               {"trackId", event.trackId}, {"status", event.status},         {"downloaded", event.downloaded},
               {"total", event.total}};
  setWhenPresent(message, "message", event.message);
  return message;
}

}  // namespace tessaro::audio_engine::host
