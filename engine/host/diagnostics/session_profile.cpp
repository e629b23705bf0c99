// The session's profiling requests: "start" answered at once, "stop" and "dump" as jobs that write
// the trace first, then finish or read the profile with the session's play statistics.
#include <filesystem>

#include "engine/core/system/exception_text.h"
#include "engine/host/session/session.h"
#include "engine/protocol/events/outgoing_events.h"

namespace tessaro::audio_engine::host {

void Session::profile(const Profile& request) {
  if (request.action == "start") {
    if (!profiler_.start()) {
      sendError("busy", "a profile or another trace is running", "profile", request.id);
      return;
    }
    sendEvent(profileResultMessage({request.id, "start", true, nlohmann::json(), std::nullopt}), {});
    return;
  }
  if (!profiler_.running()) {
    sendError("notRunning", "no profile is running: start one first", "profile", request.id);
    return;
  }
  startJob("profile", request.id, [this, request](const std::atomic<bool>&) { runProfileJob(request); });
}

void Session::runProfileJob(const Profile& request) {
  try {
    const nlohmann::json statistics = sessionStatistics();
    // Finishing frees the recorded events, so the trace is written while they are still there.
    if (request.trace) profile::writeChromeTrace(std::filesystem::path(*request.trace), "tso-engine session");
    const bool stop = request.action == "stop";
    nlohmann::json result = stop ? profiler_.finish(statistics) : profiler_.snapshot(statistics);
    sendUnlessStopping(profileResultMessage({request.id, request.action, !stop, std::move(result), request.trace}),
                       {});
  } catch (...) {
    try {
      const std::string text = core::exceptionText(std::current_exception());
      sendUnlessStopping(errorMessage({"internal", text, "profile", request.id}), {});
    } catch (...) {
      // An answer that cannot be written is dropped like any such event.
    }
  }
}

nlohmann::json Session::sessionStatistics() const {
  nlohmann::json statistics = {{"source", "session"}};
  if (!engine_) return statistics;
  const auto figures = engine_->publishedStatistics();
  if (!figures) return statistics;
  // The engine keeps its times in seconds.
  statistics["coverageMisses"] = figures->coverageMisses;
  statistics["ringUnderruns"] = figures->ringUnderruns;
  statistics["ringOverruns"] = figures->ringOverruns;
  statistics["renderLoad"] = {{"meanMs", figures->meanMs * 1000.0},
                              {"maxMs", figures->maxMs * 1000.0},
                              {"deviationMs", figures->deviationMs * 1000.0},
                              {"blocks", figures->blocks},
                              {"ringMinQueued", figures->ringMinQueued},
                              {"lateStretches", figures->lateStretches},
                              {"missedNoteStarts", figures->missedNoteStarts},
                              {"worstNoteLatenessMs", figures->worstNoteLatenessMs * 1000.0},
                              {"fromTimeAdjustments", figures->fromTimeAdjustments}};
  return statistics;
}

}  // namespace tessaro::audio_engine::host
