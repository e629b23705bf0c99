/*
 * Turns the engine's callbacks into outgoing JSON events for the application, and its state, block
 * and message-work notices into wakes and pump requests on the session. The stem callbacks pass
 * through the shared builders of outgoing_events, the job-based ones with jobEvent for the job's
 * description, while the plug-in, effect and play-step callbacks build their JSON in place. What
 * is emitted joins the session's queue and leaves later from the session thread through
 * handleItem, so an event keeps its place behind replies that are already pending.
 */
#include "engine/host/session/session_events.h"

#include "engine/engine/play/stop_texts.h"
#include "engine/protocol/events/outgoing_events.h"
#include "engine/protocol/events/readable_text.h"

namespace tessaro::audio_engine::host {
namespace {

// Copies the job into the event's own type. The mix beat is copied only when the job has one;
// otherwise the event keeps its default.
StemJobEvent jobEvent(const engine::StemJobInfo& job) {
  StemJobEvent event;
  event.audioKey = job.audioKey;
  event.stemType = job.stemType;
  event.startSample = job.startSample;
  event.length = job.length;
  event.blocking = job.blocking;
  event.wholeTrack = job.wholeTrack;
  event.part = job.part;
  event.parts = job.parts;
  if (job.mixBeat) event.mixBeat = *job.mixBeat;
  return event;
}

}  // namespace

void Session::Events::stemsProgress(const engine::StemJobInfo& job, double progress, double speed,
                                    const std::string& device) {
  session_.emit(stemsProgressMessage({jobEvent(job), progress, speed, device}));
}

void Session::Events::stemsDone(const engine::StemJobInfo& job, const std::string& device) {
  session_.emit(stemsDoneMessage({jobEvent(job), device}));
}

void Session::Events::stemsFailed(const engine::StemJobInfo& job, const std::string& code,
                                  const std::string& message) {
  session_.emit(stemsFailedMessage({jobEvent(job), code, message}));
}

void Session::Events::stemsState(bool available, const std::string& reason) {
  StemsStateEvent event{available, {}};
  // An empty text means no reason was given, so the event's reason stays unset rather than being
  // sent as an empty string.
  if (!reason.empty()) event.reason = reason;
  session_.emit(stemsStateMessage(event));
}

void Session::Events::stemsPrepared(const engine::PreparedReport& report) {
  session_.emit(stemsPreparedMessage({report.id, static_cast<double>(report.fromBeat),
                                      static_cast<double>(report.toBeat), report.jobs, report.failed}));
}

void Session::Events::stemsSeparated(const engine::SeparatedReport& report) {
  session_.emit(
      stemsSeparatedMessage({report.audioKey, report.stemType, report.jobs, report.failed, report.complete}));
}

// Finished segments are not announced singly; the application follows a job through its progress,
// done and failed events.
void Session::Events::stemSegmentsReady(const std::string&, stems::FileType, const std::vector<std::int32_t>&) {}

void Session::Events::stateChanged(std::int32_t state) {
  // Only state 1 counts as a new play. The counter rises before the wake, so a thread woken by it
  // already reads the new playCount.
  if (state == 1) session_.playCounter_.fetch_add(1);
  session_.wake();
}

// Neither number is passed on: the wake only makes a waiting thread look at its own condition
// again.
void Session::Events::blockRendered(std::uint64_t, std::uint64_t) { session_.wake(); }

void Session::Events::messageWorkQueued() { session_.requestPump(); }

void Session::Events::sourceStateChanged(std::int32_t, std::int32_t) {}

void Session::Events::pluginLoadFailed(std::int32_t lane, const std::string& pluginId, const std::string& error) {
  session_.emit({{"type", "pluginLoadFailed"}, {"lane", lane}, {"pluginId", pluginId}, {"errorMessage", error}});
}

void Session::Events::effectLoadFailed(std::int32_t lane, const std::string& effectId, const std::string& error) {
  session_.emit({{"type", "effectLoadFailed"}, {"lane", lane}, {"effectId", effectId}, {"errorMessage", error}});
}

void Session::Events::pluginParameterChanged(std::int32_t lane, const std::string& pluginId,
                                             const std::string& parameter, float value) {
  session_.emit({{"type", "pluginParameterChanged"},
                 {"lane", lane},
                 {"pluginId", pluginId},
                 {"parameter", parameter},
                 {"value", value}});
}

void Session::Events::pluginState(std::int32_t lane, const std::string& pluginId, const std::string& state) {
  session_.emit({{"type", "pluginState"}, {"lane", lane}, {"pluginId", pluginId}, {"state", state}});
}

void Session::Events::pluginHostEvent(const std::string& event) {
  // With exceptions turned off, a text that does not parse gives a discarded value instead of
  // throwing into the engine's thread.
  auto parsed = nlohmann::json::parse(event, nullptr, false);
  // The library's events name plug-ins and their files, which need not be UTF-8: a crash report
  // lost for them would leave the application unaware.
  if (parsed.is_discarded()) parsed = nlohmann::json::parse(withUnreadableTextReplaced(event), nullptr, false);
  // A discarded value is no object either, so this one test drops a text that failed both parses
  // as well as a bare array, number or string.
  if (!parsed.is_object()) return;
  session_.emit({{"type", "pluginHostEvent"}, {"event", std::move(parsed)}});
}

void Session::Events::playStepFailed(std::int32_t kind, const std::string& text) {
  session_.emit({{"type", "playStepFailed"}, {"step", engine::playStepKindName(kind)}, {"message", text}});
}

void Session::Events::slowStop(const engine::StopTimes& times) {
  // This type never reaches the application as an event: handleItem recognises it and turns
  // message and phase into a "slowStop" report, so the type and both keys must match what is read
  // there.
  session_.emit({{"type", "engine.slowStop"},
                 {"message", engine::stopNote(times)},
                 {"phase", engine::stopPhaseName(engine::slowestStopPhase(times))}});
}

void Session::Events::engineClosing() {}

}  // namespace tessaro::audio_engine::host
