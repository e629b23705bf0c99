// Renders in the export helper program: the helper started with the session's options, the hello,
// the project and the render sent to it, its frames relayed to the application, cancels passed on,
// silence and early exits caught, and exactly one final result for every render.
#include <functional>
#include <stdexcept>

#include "engine/core/system/exception_text.h"
#include "engine/core/system/log.h"
#include "engine/export/helper/export_helper.h"
#include "engine/export/helper/helper_options.h"
#include "engine/export/sinks/partial_file.h"
#include "engine/export/sinks/partial_path.h"
#include "engine/host/helper/helper_frame_reading.h"
#include "engine/host/helper/helper_input_writer.h"
#include "engine/host/session/session.h"
#include "engine/model/store/table.h"
#include "engine/protocol/events/message_writer.h"
#include "engine/protocol/events/outgoing_events.h"
#include "engine/video/export/registry/export_registry.h"
#include "engine/video/export/render/video_stats_line.h"

namespace tessaro::audio_engine::host {
namespace {

using Clock = std::chrono::steady_clock;

// A helper whose output has ended can send nothing more: this long to exit by itself once its
// input is closed, before it is ended.
constexpr auto kExitGrace = std::chrono::seconds(1);
// How long a finished render's helper may take to exit after its input is closed.
constexpr auto kFinishedExitWait = std::chrono::seconds(5);

HelperOptions helperOptionsOf(const SessionOptions& options) {
  HelperOptions result;
  result.chunkMaps = options.chunkMaps;
  result.chunkMapsMaxBytes = options.chunkMapsMaxBytes;
  if (options.effects) result.effects = HelperOptions::Effects{options.effects->assets, options.effects->library};
  result.stemCache = options.stemCache;
  if (options.stems) result.stems = HelperOptions::Stems{options.stems->helper, options.stems->models};
  result.threads = static_cast<std::uint32_t>(std::max<std::int32_t>(options.threads, 0));
  result.angleDirectory = options.videoAngleDirectory;
  return result;
}

}  // namespace

// What the render thread and the helper's reader thread share about one helper render.
struct Session::HelperRelay {
  Render request;
  std::optional<std::int64_t> window;
  core::CancellationToken token;
  std::mutex mutex;
  bool finished = false;
  bool waitingForAcks = false;
  bool renderSeen = false;
  std::optional<std::string> refusal;
  std::string status;
  std::optional<std::pair<std::string, std::vector<float>>> held;
  // Set when the render thread gives up on the helper: a relay waiting for acknowledgements ends.
  std::atomic<bool> abandoned{false};
  bool cancelSent = false;
};

std::string Session::projectRecordsText(const ExportRecords& records) {
  std::string text = "{\"type\":\"loadProject\",\"epoch\":" + std::to_string(records.epoch) +
                     ",\"rev\":" + std::to_string(records.rev) + ",\"records\":{\"upserts\":[";
  bool first = true;
  for (const auto& [place, record] : records.records) {
    text += first ? "{\"table\":" : ",{\"table\":";
    first = false;
    text += nlohmann::json(std::string(model::tableName(static_cast<model::Table>(place.first)))).dump();
    text += ",\"key\":" + nlohmann::json(place.second).dump() + ",\"record\":" + *record + "}";
  }
  return text + "],\"removes\":[]}}";
}

std::vector<std::string> Session::helperPreface() {
  std::vector<std::string> preface;
  preface.push_back(helloText_);
  preface.push_back(projectRecordsText(exportRecords()));
  if (stemsConfigText_) preface.push_back(*stemsConfigText_);
  return preface;
}

void Session::finishRender(const std::string& id, const std::string& status, const std::optional<std::string>& error) {
  releaseRender(id);
  nlohmann::json result = {{"type", "renderResult"}, {"id", id}, {"status", status}};
  if (error) result["error"] = *error;
  sendEvent(result, {});
}

// What the helper left at the temporary name goes, unless a living export holds it: a second export
// of a target refused as busy leaves the first one's file alone.
void Session::removeHelperTemporary(const Render& request) {
  if (!request.output) return;
  try {
    exporter::PartialFile::clearName(exporter::partialPath(request.output->path));
  } catch (const std::runtime_error&) {
    // Held, or not ours to remove; a path that names no file (it holds a NUL byte) has no temporary
    // either.
  }
}

void Session::helperLoop(Render request, core::CancellationToken token, std::vector<std::string> preface) {
  HelperRelay relay;
  relay.window = request.window;
  request.window.reset();
  relay.request = request;
  relay.token = token;
  std::unique_ptr<ExportHelper> helper;
  try {
    helper = std::make_unique<ExportHelper>(
        options_.exportHelper, helperOptions(helperOptionsOf(options_)),
        [this, &relay](std::string json, std::vector<float> samples) {
          onHelperMessage(relay, std::move(json), std::move(samples));
        });
  } catch (...) {
    const std::string text = core::exceptionText(std::current_exception());
    finishRender(request.id, "failed", "the export helper did not start: " + text);
    return;
  }
  HelperInputWriter input(*helper);
  preface.push_back(messageToJson(Message{request}).dump());
  // The result of each write is not looked at: the checks below catch a helper that is gone.
  for (std::string& text : preface) input.send(std::move(text));
  // A relay waiting in the acknowledgement window lets go, so that the helper's reader can end.
  const auto abandon = [&] {
    relay.abandoned.store(true);
    {
      std::lock_guard lock(queueMutex_);
    }
    renderCondition_.notify_all();
  };
  struct AbandonAtEnd {
    const std::function<void()> action;
    ~AbandonAtEnd() { action(); }
  } abandonAtEnd{abandon};
  const auto fail = [&](const std::string& text) {
    abandon();
    helper->terminate();
    helper->exitCode();
    removeHelperTemporary(request);
    {
      std::lock_guard lock(relay.mutex);
      if (relay.finished) return;
      relay.finished = true;
    }
    if (relay.cancelSent) {
      finishRender(request.id, "cancelled", std::nullopt);
      return;
    }
    const std::string tail = helper->stderrTail();
    finishRender(request.id, "failed", tail.empty() ? text : text + ": " + tail);
  };
  Clock::time_point silenceFrom = Clock::now();
  Clock::time_point cancelAt;
  while (true) {
    bool stopping = false;
    {
      std::unique_lock lock(queueMutex_);
      renderCondition_.wait_for(lock, std::chrono::milliseconds(20));
      stopping = stopping_;
    }
    bool finished = false;
    bool waiting = false;
    bool seen = false;
    std::optional<std::string> refusal;
    {
      std::lock_guard lock(relay.mutex);
      finished = relay.finished;
      waiting = relay.waitingForAcks;
      seen = relay.renderSeen;
      refusal = relay.refusal;
    }
    if (finished) break;
    if (stopping) {
      abandon();
      helper->terminate();
      helper->exitCode();
      removeHelperTemporary(request);
      releaseRender(request.id);
      return;
    }
    if ((token.cancelled() || stopWork_.load()) && !relay.cancelSent) {
      input.send(nlohmann::json({{"type", "cancel"}, {"id", request.id}}).dump());
      relay.cancelSent = true;
      cancelAt = Clock::now();
    }
    if (relay.cancelSent && Clock::now() - cancelAt > helperCancelWait_) {
      fail("");
      return;
    }
    if (refusal) {
      fail("the export helper refused the project: " + *refusal);
      return;
    }
    if (helper->waitForOutputEnd(Clock::now())) {
      {
        std::lock_guard lock(relay.mutex);
        finished = relay.finished;
      }
      if (finished) break;
      // A helper that closed its output, or wrote something that is no frame, and runs on is ended.
      // Its input is closed only once nothing waits to be written: one that does not read it would
      // hold the close.
      if (input.waitWritten(Clock::now())) helper->closeInput();
      if (!helper->waitExited(Clock::now() + kExitGrace)) helper->terminate();
      // Its last standard-error lines are read before the failure ends the readers.
      helper->waitForReaders(Clock::now() + std::chrono::seconds(1));
      const auto code = helper->exitCode();
      fail("the export process exited (code " + std::to_string(code) + ") before the render ended");
      return;
    }
    if (waiting || !seen) silenceFrom = Clock::now();
    if (Clock::now() - std::max(silenceFrom, helper->lastMessageTime()) > helperSilence_) {
      fail("the export process said nothing for " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(helperSilence_).count()) + " s");
      return;
    }
  }
  // Finished: later blocks are dropped anyway, so none may hold the reader in the window.
  abandon();
  // Its exit, not the end of its output: a helper may close its output and run on. One that has not
  // read all its input by then is ended first, since closing the input waits for those writes.
  const Clock::time_point exitDeadline = Clock::now() + kFinishedExitWait;
  if (!input.waitWritten(exitDeadline)) helper->terminate();
  helper->closeInput();
  if (!helper->waitExited(exitDeadline)) helper->terminate();
  std::optional<std::pair<std::string, std::vector<float>>> held;
  {
    std::lock_guard lock(relay.mutex);
    held = std::move(relay.held);
  }
  if (held) {
    helper->exitCode();
    removeHelperTemporary(request);
    releaseRender(request.id);
    send_(std::move(held->first), std::move(held->second));
  }
}

void Session::takeHelperVideoProgress(const nlohmann::json& frame) {
  const HelperVideoProgress progress = readHelperVideoProgress(frame);
  video::publishProgress(progress.id, progress.statistics);
  core::log(core::LogLevel::info,
            videoStatsLine(progress.id, progress.statistics, "in the export helper", progress.ok));
}

void Session::onHelperMessage(HelperRelay& relay, std::string text, std::vector<float> payload) {
  using Kind = HelperFrameReading::Kind;
  HelperFrameReading reading = readHelperFrame(text, relay.request.id);
  // The application gets the frame as it was read.
  if (reading.replacedText) text = std::move(*reading.replacedText);
  const std::string& renderId = relay.request.id;
  if (reading.kind == Kind::refusal) {
    std::lock_guard lock(relay.mutex);
    if (!relay.refusal) relay.refusal = reading.refusal;
    return;
  }
  if (reading.kind == Kind::video) {
    takeHelperVideoProgress(reading.frame);
    return;
  }
  if (reading.kind == Kind::drop) return;
  {
    std::lock_guard lock(relay.mutex);
    relay.renderSeen = true;
  }
  // Nothing thrown here may reach the helper's reader thread.
  try {
    if (reading.kind == Kind::block) {
      if (relay.window) {
        {
          std::lock_guard lock(relay.mutex);
          relay.waitingForAcks = true;
        }
        bool open = false;
        {
          std::unique_lock lock(queueMutex_);
          renderCondition_.wait(lock, [&] {
            return stopping_ || renderToken_.cancelled() || stopWork_.load() || relay.abandoned.load() ||
                   reading.seq - acknowledgedSeq_ - 1 < *relay.window;
          });
          open = !stopping_ && !renderToken_.cancelled() && !stopWork_.load() && !relay.abandoned.load();
        }
        {
          std::lock_guard lock(relay.mutex);
          relay.waitingForAcks = false;
        }
        if (!open) return;
      }
      {
        std::lock_guard lock(relay.mutex);
        if (relay.finished) return;
      }
      send_(std::move(text), std::move(payload));
      return;
    }
    if (reading.kind == Kind::final) {
      std::optional<std::string> refusal;
      {
        std::lock_guard lock(relay.mutex);
        if (relay.finished) return;
        relay.finished = true;
        refusal = relay.refusal;
        relay.status = reading.status;
      }
      if (refusal) {
        finishRender(renderId, "failed", "the export helper refused the project: " + *refusal);
        return;
      }
      if (reading.frame.value("type", "") == "renderResult" && reading.status == "done" && !relay.request.output &&
          (relay.token.cancelled() || stopWork_.load())) {
        finishRender(renderId, "cancelled", std::nullopt);
        return;
      }
      observeEvent(reading.frame);
      if (relay.request.output && reading.status != "done") {
        std::lock_guard lock(relay.mutex);
        relay.held = std::make_pair(std::move(text), std::move(payload));
        return;
      }
      releaseRender(renderId);
      send_(std::move(text), std::move(payload));
      return;
    }
    {
      std::lock_guard lock(relay.mutex);
      if (relay.finished) return;
    }
    send_(std::move(text), std::move(payload));
  } catch (...) {
    // The application's send failed; the render's end is the render thread's to tell.
  }
}

}  // namespace tessaro::audio_engine::host
