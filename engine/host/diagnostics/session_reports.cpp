// The session's diagnostic reports: the report operation, the breadcrumb of each message, the
// observer of every outgoing event with the live-play measurement it keeps, and device errors.
#include <algorithm>

#include "engine/core/reports/path_scrubbing.h"
#include "engine/host/diagnostics/user_file_errors.h"
#include "engine/host/session/session.h"
#include "engine/protocol/events/event_text.h"
#include "engine/stems/service/failure_kind.h"

namespace tessaro::audio_engine::host {
namespace {

// Searched for in render errors, so it must match their wording exactly, leading space included;
// without a match the whole error serves as the fingerprint.
constexpr const char* kSilentStems = " missing from the stem cache; the render would play silence for them";

// A missing key and a value of another type both give an empty string, where get() would throw on
// the wrong type. The observers can therefore compare fields without testing for them first.
std::string textOf(const nlohmann::json& event, const char* key) {
  const auto found = event.find(key);
  return found != event.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A number sent as text also gives the fallback, because nothing is parsed.
double numberOf(const nlohmann::json& event, const char* key, double fallback) {
  const auto found = event.find(key);
  return found != event.end() && found->is_number() ? found->get<double>() : fallback;
}

nlohmann::json measurement(double value, const char* unit) { return {{"value", value}, {"unit", unit}}; }

void replaceAll(std::string& text, const std::string& what, const std::string& with) {
  // An empty string is found at every position, so the loop would insert text without end.
  if (what.empty()) return;
  // The search goes on behind the inserted text, since that may contain what was replaced. With
  // "track" replaced by "<track>", "x track y" matches at 2 and the search resumes at 9.
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

}  // namespace

// Sends one error event, unless reports are switched off or the reporter returns none. The
// contexts are gathered anew for each call, so they show the project, memory and counters at the
// time of the report.
void Session::report(const std::string& level, const std::string& kind, const std::string& message,
                     nlohmann::json tags, std::optional<std::string> fingerprint) {
  if (!reportsEnabled_.load()) return;
  nlohmann::json allTags = engineInfo();
  // The caller's tags win over engine tags of the same name. update() throws on anything but an
  // object, a null included, hence the test.
  if (tags.is_object()) allTags.update(tags);
  // The reporter gets only a view of the scrubbed text, so this string has to outlive the call
  // below.
  std::optional<std::string> scrubbed;
  if (fingerprint) scrubbed = reports::scrubText(*fingerprint);
  auto event = reporter_.errorEvent(level, kind, message, std::move(allTags), reportContexts(),
                                    scrubbed ? std::optional<std::string_view>(*scrubbed) : std::nullopt);
  if (!event) return;
  sendReport(*event);
}

void Session::sendReport(const nlohmann::json& report) {
  // A breadcrumb rides along with every later report, so a text that is not UTF-8 would cost all
  // the reports after it if it were not made valid.
  send_(eventText(report), {});
}

// Only queues the failure, so the caller does no reporting work itself.
void Session::queueDeviceError(const std::string& text) {
  {
    std::lock_guard lock(queueMutex_);
    // Checked under the same lock as the insertion; once the session is stopping, the failure is
    // dropped.
    if (stopping_) return;
    queue_.emplace_back(DeviceFailure{text});
  }
  queueCondition_.notify_all();
}

// Records a message for the context of later reports. Kinds that match no branch leave no
// breadcrumb, and the data stays null where a message has nothing to add, such as a play without a
// beat or a loop being cleared.
void Session::recordBreadcrumb(const Message& message) {
  if (!reportsEnabled_.load()) return;
  const std::string kind(kindName(message));
  nlohmann::json data;
  std::string category = "transport";
  if (const auto* play = std::get_if<Play>(&message)) {
    if (play->beat) data = {{"beat", *play->beat}};
  } else if (const auto* seek = std::get_if<Seek>(&message)) {
    data = {{"beat", seek->beat}};
  } else if (const auto* loop = std::get_if<SetLoop>(&message)) {
    if (loop->loop) data = {{"from", loop->loop->startBeat}, {"to", loop->loop->endBeat}};
  } else if (const auto* load = std::get_if<LoadProject>(&message)) {
    category = "records";
    data = {{"rev", load->rev}, {"records", load->records.upserts.size()}};
  } else if (const auto* apply = std::get_if<ApplyRecords>(&message)) {
    category = "records";
    data = {{"rev", apply->rev},
            {"upserts", apply->records.upserts.size()},
            {"removes", apply->records.removes.size()}};
  } else if (const auto* render = std::get_if<Render>(&message)) {
    // Both values are plain yes or no; neither the output nor the end beat itself is recorded.
    data = {{"output", render->output.has_value()}, {"range", render->options && render->options->endBeat}};
  } else if (!std::holds_alternative<Cancel>(message) && !std::holds_alternative<Pause>(message) &&
             !std::holds_alternative<Stop>(message) && !std::holds_alternative<SetOutputDevice>(message) &&
             !std::holds_alternative<StemsConfig>(message)) {
    return;
  }
  reporter_.breadcrumb(std::move(category), kind, std::move(data));
}

// Sorts each outgoing event into a report, a breadcrumb, an update of the live-play figures or
// nothing. Event types that match no branch are ignored.
void Session::observeEvent(const nlohmann::json& event) {
  if (!reportsEnabled_.load() || !event.is_object()) return;
  const std::string type = textOf(event, "type");
  if (type == "error") {
    // Other codes, such as the "busy" and "notRunning" that profile() sends, are answers to a
    // request and produce no report.
    if (textOf(event, "code") != "internal") return;
    const std::string request = textOf(event, "request");
    report("error", request == "play" ? "failPlay" : "sessionError", textOf(event, "message"),
           {{"request", request}});
  } else if (type == "renderResult") {
    reporter_.breadcrumb("render", "renderResult", {{"status", textOf(event, "status")}});
    const std::string status = textOf(event, "status");
    if (status == "failed") {
      observeFailedRender(event);
    } else if (status == "done" && event.contains("report") && event["report"].is_object()) {
      observeFinishedRender(event);
    }
  } else if (type == "playStepFailed") {
    report("error", "playStepFailed", textOf(event, "step") + ": " + textOf(event, "message"),
           nlohmann::json::object());
  } else if (type == "effectLoadFailed" || type == "pluginLoadFailed") {
    report("warning", type, textOf(event, "errorMessage"), nlohmann::json::object());
  } else if (type == "pluginHostEvent") {
    if (event.contains("event") && event["event"].is_object()) observePluginHost(event["event"]);
  } else if (type == "stemsFailed") {
    observeStemsFailure(event);
  } else if (type == "decodeResult" || type == "waveformResult") {
    if (textOf(event, "status") != "failed") return;
    const std::string error = textOf(event, "error");
    if (isInputFileError(error)) {
      // The user's file, not the engine: kept for context only.
      reporter_.breadcrumb("decode", error, {{"job", type}});
    } else {
      report("warning", "decodeFailed", error, {{"job", type}});
    }
  } else if (type == "playHeard" || type == "seekHeard") {
    observeHeard(event);
  } else if (type == "underrun") {
    // Converting a negative double to an unsigned integer is undefined, so the count is raised to
    // at least 0 first.
    const auto count = static_cast<std::uint64_t>(std::max(0.0, numberOf(event, "count", 0.0)));
    std::lock_guard lock(settingsMutex_);
    // Counts that arrive before a playHeard are lost, because observeHeard() then replaces the
    // whole struct.
    liveStats_.underruns += count;
  } else if ((type == "stateChanged" && textOf(event, "state") == "stopped") || type == "ended") {
    // A play may bring both events; the second finds the figures inactive and reports nothing.
    reportLivePlay();
  }
}

void Session::observeFailedRender(const nlohmann::json& event) {
  nlohmann::json tags = {{"mode", renderInHelper_.load() ? "export.helper" : "export.inprocess"}};
  const std::string error = textOf(event, "error");
  if (error.find("the export process") != std::string::npos) tags["crash_category"] = "export_helper";
  // Errors about the user's files stay a breadcrumb, so they are seen only as context of a later
  // report.
  if (isUserFileError(error)) {
    reporter_.breadcrumb("render", error, std::move(tags));
    return;
  }
  std::string fingerprint = error;
  // Cuts off whatever follows the phrase, so errors that differ only after it share one
  // fingerprint. The report's message keeps the full text.
  if (const auto at = error.find(kSilentStems); at != std::string::npos) {
    fingerprint = error.substr(0, at + std::char_traits<char>::length(kSilentStems));
  }
  report("error", "renderFailed", error, std::move(tags), fingerprint);
}

// Sends the speed of a finished export as a transaction. Fields missing from the summary take
// fallbacks, so an incomplete one still gives a transaction.
void Session::observeFinishedRender(const nlohmann::json& event) {
  const auto& summary = event["report"];
  const double totalSeconds = numberOf(summary, "totalSeconds", 0.0);
  const double sampleRate = numberOf(summary, "sampleRate", 44100.0);
  const double writtenFrames = numberOf(summary, "writtenFrames", 0.0);
  const auto coverageMisses = static_cast<std::int64_t>(numberOf(summary, "coverageMisses", 0.0));
  // 441000 frames at 44100 give 10 seconds, and the floor of 1 prevents a division by zero. If the
  // export took 2 seconds, the realtime ratio is 5, so larger means faster.
  const double mixSeconds = writtenFrames / std::max(sampleRate, 1.0);
  nlohmann::json measurements = {{"mixSeconds", measurement(mixSeconds, "second")},
                                 {"coverageMisses", measurement(static_cast<double>(coverageMisses), "none")}};
  if (totalSeconds > 0) measurements["realtime"] = measurement(mixSeconds / totalSeconds, "ratio");
  nlohmann::json tags = engineInfo();
  tags["mode"] = renderInHelper_.load() ? "export.helper" : "export.inprocess";
  const auto text = reporter_.transaction("export", totalSeconds, nlohmann::json::array(), measurements, tags);
  sendReport(text);
}

void Session::observePluginHost(const nlohmann::json& hostEvent) {
  const auto allPlugins = hostEvent.find("allPlugins");
  const bool all = allPlugins != hostEvent.end() && allPlugins->is_boolean() && allPlugins->get<bool>();
  nlohmann::json tags = {{"pluginName", textOf(hostEvent, "pluginName")}, {"allPlugins", all}};
  const std::string type = textOf(hostEvent, "type");
  const std::string reason = textOf(hostEvent, "reason");
  if (type == "startFailed") {
    report("error", "pluginHostStartFailed", reason, std::move(tags));
  } else if (type == "crashed") {
    report("warning", "pluginHostCrashed", reason, std::move(tags));
  } else if (type == "bypassed") {
    report("warning", "pluginHostBypassed", reason, std::move(tags));
  } else {
    // Event types without a branch of their own are kept as context and send nothing.
    reporter_.breadcrumb("plugins", "pluginHost " + type, std::move(tags));
  }
}

void Session::observeStemsFailure(const nlohmann::json& event) {
  const std::string code = textOf(event, "code");
  std::string message = textOf(event, "message");
  // These three codes are reported as the helper's failure, before the message is classified; the
  // other codes are reported only if failureKind() names a kind for them.
  if (code == "crashed" || code == "timeout" || code == "unavailable") {
    report("error", "stemsHelperDied", code + ": " + message, nlohmann::json::object());
    return;
  }
  const char* failure = stems::failureKind(code, message);
  if (failure == nullptr) return;
  // Takes the audio key out of the message, so the same failure on two tracks reads the same.
  replaceAll(message, textOf(event, "audioKey"), "<track>");
  std::string device;
  {
    // Copies the setting and lets go of the lock, so report() runs without holding settingsMutex_.
    std::lock_guard lock(settingsMutex_);
    device = stemsDevice_;
  }
  report("warning", "stemsJobFailed", message,
         {{"stemsCode", code}, {"stemsType", textOf(event, "stemType")}, {"stemsFailure", failure},
          {"stemsDevice", device}});
}

// Starts or extends the live-play figures that reportLivePlay() later sends. A latency of -1
// stands for an event that carried none.
void Session::observeHeard(const nlohmann::json& event) {
  const std::string type = textOf(event, "type");
  const double latency = numberOf(event, "latencyMs", -1.0);
  reporter_.breadcrumb("transport", type, {{"latencyMs", latency}, {"waitedFor", textOf(event, "waitedFor")}});
  std::lock_guard lock(settingsMutex_);
  if (type == "playHeard") {
    // Replaces everything, so seeks and underruns of an earlier play do not leak into this one.
    liveStats_ = LiveStats{std::chrono::steady_clock::now(), true, latency, {}, 0};
  } else {
    liveStats_.seeks.push_back(latency);
  }
}

void Session::reportProjectLoad(double seconds, std::size_t records) {
  if (!reportsEnabled_.load()) return;
  const nlohmann::json measurements = {{"records", measurement(static_cast<double>(records), "none")}};
  const auto text = reporter_.transaction("project.load", seconds, nlohmann::json::array(), measurements, engineInfo());
  sendReport(text);
}

// Sends the figures of the play that just ended, at most once for each playHeard.
void Session::reportLivePlay() {
  LiveStats stats;
  {
    std::lock_guard lock(settingsMutex_);
    if (!liveStats_.active) return;
    stats = std::move(liveStats_);
    // Moving the struct out does not clear its active flag; this reset does, and it makes a second
    // call return early. The lock ends here, so the sorting and sending hold up nobody who needs
    // the settings.
    liveStats_ = LiveStats{};
  }
  // Measured from the moment the play was heard, not from its request; the steady clock ignores
  // changes of the system time.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stats.start).count();
  nlohmann::json measurements = {{"firstPlayMs", measurement(stats.firstPlayMs, "millisecond")},
                                 {"seeks", measurement(static_cast<double>(stats.seeks.size()), "none")},
                                 {"underruns", measurement(static_cast<double>(stats.underruns), "none")}};
  if (!stats.seeks.empty()) {
    std::sort(stats.seeks.begin(), stats.seeks.end());
    // With an even count this is the upper of the two middle values: 10, 20, 30, 40 give index 2
    // and so 30. The sort above is needed for this and for back() to be the maximum.
    measurements["seekMsMedian"] = measurement(stats.seeks[stats.seeks.size() / 2], "millisecond");
    measurements["seekMsMax"] = measurement(stats.seeks.back(), "millisecond");
  }
  nlohmann::json tags = engineInfo();
  tags["mode"] = "live";
  const auto text = reporter_.transaction("live.play", seconds, nlohmann::json::array(), measurements, tags);
  sendReport(text);
}

}  // namespace tessaro::audio_engine::host
