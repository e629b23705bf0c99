/*
 * Turns a render request into export options, runs the export handed in as a callback, and makes
 * the result event from how it ended. The first step keeps either the report or the exception in
 * the outcome. The second rethrows a kept exception and picks status, error and code by its type,
 * so it needs nothing from the first step but that outcome.
 */
#include "engine/host/render/render_pipeline.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <system_error>

#include "engine/core/system/exception_text.h"
#include "engine/export/mix/export_cancelled.h"
#include "engine/host/render/output_file_spec.h"
#include "engine/protocol/options/render_scope.h"
#include "engine/video/export/render/render_video.h"

namespace tessaro::audio_engine::host {
namespace {

using Clock = std::chrono::steady_clock;
// File renders report progress at most this often, besides their last beat.
constexpr auto kProgressInterval = std::chrono::nanoseconds(49'999'999);

// A request without options is read as an empty one, so both cases share the defaults below. The
// two disable flags are inverted: left out, they leave the equalizer and effects on. A start of -4
// becomes 0, while the end beat passes unchanged.
void setExportOptions(const std::optional<PlayOptions>& given, exporter::ExportOptions& options) {
  const PlayOptions none;
  const PlayOptions& request = given ? *given : none;
  options.automaticVolume = request.automaticVolume.value_or(false);
  options.fastEq = request.fastEq.value_or(true);
  options.startBeat = std::max(0.0, request.startBeat.value_or(0.0));
  options.endBeat = request.endBeat;
  options.elastique = request.elastique.value_or(false);
  options.equalizer = !request.disableEqualizer.value_or(false);
  options.loadEffects = !request.disableVst.value_or(false);
  if (request.renderScope) options.scope = renderOptionsFromJson(*request.renderScope);
}

// Sends renderStarted with the first report, then renderProgress: every report for a stream, at
// most one per interval (and the last beat) for a file.
class ProgressReporter {
 public:
  ProgressReporter(bool toFile, RenderEventRelay& events) : toFile_(toFile), events_(events) {}

  // Both beats are truncated before they are compared: with 64 beats, 63.9 counts as 63 and can
  // still be held back.
  void operator()(const exporter::ExportProgress& progress) {
    const auto beat = static_cast<std::int64_t>(progress.beat);
    const auto beats = static_cast<std::int64_t>(progress.beats);
    if (!started_) {
      started_ = true;
      // The relay makes and sends the events and writes their id: made here, they would be freed
      // on the render thread.
      events_.started({{}, progress.sampleRate, beats, progress.totalMixSeconds});
    }
    RenderProgressEvent event{{}, beat, beats, progress.mixSeconds, progress.totalMixSeconds, {}, {}};
    if (toFile_) {
      const auto now = Clock::now();
      // A dropped report leaves lastSent_ alone, so the interval runs from the last one sent: of
      // reports at 0, 30 and 60 ms, the second is dropped. At exactly 50 ms a report passes.
      if (lastSent_ && now - *lastSent_ <= kProgressInterval && beat < beats) return;
      lastSent_ = now;
      event.frames = static_cast<std::int64_t>(progress.writtenFrames);
      event.beatTime = progress.beatTime;
    }
    events_.progress(event);
  }

 private:
  bool toFile_;
  RenderEventRelay& events_;
  bool started_ = false;
  std::optional<Clock::time_point> lastSent_;
};

RenderReport reportOf(const exporter::ExportReport& report) {
  RenderReport result;
  result.sampleRate = report.sampleRate;
  result.recordedFrames = static_cast<std::int64_t>(report.recordedFrames);
  result.trimmedFrames = report.trimmedFrames;
  result.writtenFrames = static_cast<std::int64_t>(report.writtenFrames);
  result.coverageMisses = static_cast<std::int64_t>(report.coverageMisses);
  result.totalSeconds = report.totalSeconds;
  result.diagnostics = report.diagnostics;
  for (const auto& played : report.beatPlayTimes) result.beatPlayTimes.emplace_back(played.beat, played.time);
  return result;
}

}  // namespace

ExportOutcome exportThroughPipeline(const Render& request, RenderEventRelay& events,
                                    const std::function<bool()>& cancelled, const RunExport& runExport) {
  ExportOutcome outcome;
  // Building the options is inside the try too, so a scope or output that throws there also ends
  // as a failure. The report is set last: without a failure it is present.
  try {
    exporter::ExportOptions options;
    setExportOptions(request.options, options);
    const bool mp4 = request.output && request.output->format == "mp4";
    // For MP4 the output option stays unset, but the reporter below still counts the render as a
    // file and limits its progress.
    if (request.output && !mp4) options.output = outputFileSpec(*request.output);
    options.isCancelled = cancelled;
    options.onProgress = ProgressReporter(request.output.has_value(), events);
    outcome.report.emplace(runExport(std::move(options)));
  } catch (...) {
    outcome.failure = std::current_exception();
  }
  return outcome;
}

RenderResult renderResultOf(const Render& request, const ExportOutcome& outcome, bool cancelled) {
  RenderResult result;
  result.id = request.id;
  result.status = "done";
  try {
    if (outcome.failure) std::rethrow_exception(outcome.failure);
    // Relies on the rethrow above: the report is empty when a failure was kept.
    const exporter::ExportReport& report = *outcome.report;
    result.report = reportOf(report);
    if (request.output && request.output->format == "mp4") {
      std::error_code error;
      // With the error code this does not throw: an unreadable size gives 0 bytes and the status
      // stays done.
      const auto bytes = std::filesystem::file_size(request.output->path, error);
      result.output = RenderOutputFile{request.output->path, error ? 0 : static_cast<std::int64_t>(bytes)};
    } else if (request.output) {
      result.output = RenderOutputFile{report.outputPath.string(), std::max<std::int64_t>(0, report.outputBytes)};
    }
  } catch (const exporter::ExportCancelled&) {
    result.status = "cancelled";
  } catch (const VideoSetupError& failure) {
    result.status = "failed";
    result.error = failure.what();
    result.code = "videoSetup";
    if (!failure.stage().empty()) result.detail = failure.stage();
  } catch (...) {
    result.status = "failed";
    result.error = core::exceptionText(std::current_exception());
  }
  // A cancelled stream's sink drops the remaining blocks without throwing, so its export can still
  // end normally. A finished file keeps its done status despite a late cancel.
  if (result.status == "done" && !request.output && cancelled) {
    result.status = "cancelled";
    result.report.reset();
  }
  return result;
}

}  // namespace tessaro::audio_engine::host
