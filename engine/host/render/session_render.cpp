// Renders: the request's checks on the session thread, the render thread "tso.render" that runs the
// engine's export in this process, the acknowledgement window of streamed blocks and the result.
#include <malloc.h>

#include <exception>

#include "engine/core/system/exception_text.h"
#include "engine/core/system/log.h"
#include "engine/core/threads/thread_names.h"
#include "engine/export/sinks/audio_sink.h"
#include "engine/host/helper/helper_video_refusal.h"
#include "engine/host/render/render_event_relay.h"
#include "engine/host/render/render_pipeline.h"
#include "engine/host/render/render_with_video.h"
#include "engine/host/session/session.h"
#include "engine/protocol/events/outgoing_events.h"
#include "engine/video/export/registry/export_registry.h"

namespace tessaro::audio_engine::host {
namespace {

using BlockGate = std::function<bool(std::int64_t)>;

// The blocks of a render without output file, handed to the relay as renderBlock events once the
// window lets them through; after the gate refuses one, nothing more is sent.
class Stream final : public exporter::AudioSink {
 public:
  Stream(RenderEventRelay& events, BlockGate gate) : events_(events), gate_(std::move(gate)) {}

  void writePlanar(const float* left, const float* right, std::size_t frames) override {
    buffer_.resize(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
      buffer_[2 * i] = left[i];
      buffer_[2 * i + 1] = right[i];
    }
    sendBlock(buffer_.data(), frames);
  }
  void writeInterleaved(const float* samples, std::size_t frames) override { sendBlock(samples, frames); }
  void setBeatTime(double beat) override { beatTime_ = beat; }
  void finish() override {}

 private:
  void sendBlock(const float* samples, std::size_t frames) {
    if (stopped_) return;
    if (!gate_(sequence_)) {
      stopped_ = true;
      return;
    }
    events_.block(sequence_, samples, frames, beatTime_);
    ++sequence_;
  }

  RenderEventRelay& events_;
  BlockGate gate_;
  double beatTime_ = 0.0;
  std::int64_t sequence_ = 0;
  bool stopped_ = false;
  std::vector<float> buffer_;
};

// Within a catch handler: the failed result of the render `id` with the caught exception's text.
RenderResult failedResult(const std::string& id) {
  RenderResult result;
  result.id = id;
  result.status = "failed";
  result.error = core::exceptionText(std::current_exception());
  return result;
}

}  // namespace

void Session::render(const Render& request) {
  core::CancellationToken token;
  {
    std::lock_guard lock(queueMutex_);
    token = renderToken_;
  }
  if (!projectLoaded_ || request.epoch != currentEpoch_ || request.rev != currentRevision_) {
    releaseRender(request.id);
    std::string message = "render epoch " + std::to_string(request.epoch) + " rev " + std::to_string(request.rev);
    if (projectLoaded_) {
      message += ", but the latest acked is epoch " + std::to_string(currentEpoch_) + " rev " +
                 std::to_string(currentRevision_);
    } else {
      message += ", but no project is loaded";
    }
    sendError("staleRevision", message, "render", request.id);
    return;
  }
  if (livePlay_.load()) {
    releaseRender(request.id);
    sendError("busy", "the transport is playing: stop it first", "render", request.id);
    return;
  }
  stopPlay();
  // Streamed tracks are reached only through this process's streaming sources.
  bool inHelper = !options_.exportHelper.empty() && streamedAudioKeys_.empty();
  if (inHelper && request.output && request.output->format == "mp4") {
    if (const auto reason = helperVideoRefusal(*request.output, options_.videoAngleDirectory)) {
      core::log(core::LogLevel::info,
                "video " + request.id + " renders in this process, not the export helper: " + *reason);
      inHelper = false;
    } else {
      // The helper draws it: attachVideoExport answers that no JavaScript is needed.
      video::trackExport(request.id, nullptr);
    }
  }
  renderInHelper_.store(inHelper);
  std::vector<std::string> preface;
  if (inHelper) preface = helperPreface();
  stopWork_.store(false);
  workThread_ = std::thread([this, request, token, inHelper, preface = std::move(preface)]() mutable {
    // Only a render in this process does render work on this thread; the helper's conversation is
    // no render thread in a trace.
    if (inHelper) {
      core::setThreadName("tso.render");
      try {
        helperLoop(request, token, std::move(preface));
      } catch (...) {
        // Nothing may escape the render thread; a render still registered gets its failed result.
        if (runningRenderId() == request.id) {
          finishRender(request.id, "failed", core::exceptionText(std::current_exception()));
        }
      }
    } else {
      core::setThreadName("tso.render", "render", {}, core::trace::ThreadKind::Render);
      exportLoop(request, token);
    }
  });
}

void Session::cancelRenderVideo() {
  std::lock_guard lock(queueMutex_);
  if (renderVideoCancel_) renderVideoCancel_();
}

bool Session::renderCancelled() {
  if (stopWork_.load()) return true;
  std::lock_guard lock(queueMutex_);
  return renderToken_.cancelled() || stopping_;
}

bool Session::awaitAckWindow(std::int64_t seq, const std::optional<std::int64_t>& window) {
  if (!window) return true;
  std::unique_lock lock(queueMutex_);
  renderCondition_.wait(lock, [&] {
    return stopping_ || renderToken_.cancelled() || stopWork_.load() || seq - acknowledgedSeq_ - 1 < *window;
  });
  return !stopping_ && !renderToken_.cancelled() && !stopWork_.load();
}

void Session::exportLoop(Render request, core::CancellationToken token) {
  const std::string id = request.id;
  // Nothing may escape the render thread: whatever goes wrong is the render's failed result.
  try {
    // Everything the export uses lives until the work-thread slot is stopped, long after the
    // result: from the render's start to its result this thread frees nothing.
    const std::function<bool()> cancelled = [this, token] { return token.cancelled() || renderCancelled(); };
    const std::optional<std::int64_t> window = request.window;
    // Every event of the render leaves through the relay, in the order the render gave them; the
    // result last.
    RenderEventRelay events(
        id, [this](const nlohmann::json& event, std::vector<float> payload) { sendEvent(event, std::move(payload)); });
    Stream stream(events, [this, window](std::int64_t seq) { return awaitAckWindow(seq, window); });
    const bool mp4 = request.output && request.output->format == "mp4";
    const RunExport runExport = [this, &stream, &request, mp4, &cancelled](exporter::ExportOptions options) {
      if (!mp4) return engine_->exportProject(&stream, std::move(options));
      // The mix feeds the video export's sink, which writes the MP4 file with its pictures.
      return renderWithVideo(
          options_.videoExportFactory, request,
          [this, &options](exporter::AudioSink* sink) { return engine_->exportProject(sink, std::move(options)); },
          [this](std::function<void()> cancel) {
            std::lock_guard lock(queueMutex_);
            renderVideoCancel_ = std::move(cancel);
          },
          cancelled);
    };
    ExportOutcome outcome = exportThroughPipeline(request, events, cancelled, runExport);
    // The result is made, released and sent on the relay's thread, which frees what it held. The
    // cancel test waits for the last block to have gone out: a cancel while the relay still sends
    // it cancels the render. (The test outlives the relay's thread, which ends before it goes.)
    events.finish([this, &cancelled, request = std::move(request), outcome = std::move(outcome)] {
      const bool cancelledNow = cancelled();
      releaseRender(request.id);
      try {
        sendRenderResult(renderResultOf(request, outcome, cancelledNow));
      } catch (...) {
        sendRenderResult(failedResult(request.id));
      }
      malloc_trim(0);
    });
    try {
      holdUntilWorkStops();
    } catch (...) {
      // The result is out already: a failed wait only ends the thread sooner.
    }
  } catch (...) {
    releaseRender(id);
    sendRenderResult(failedResult(id));
  }
}

void Session::sendRenderResult(const RenderResult& result) {
  try {
    sendEvent(renderResultMessage(result), {});
  } catch (...) {
    // The application's send failed: nothing may escape the render's threads.
  }
}

void Session::holdUntilWorkStops() {
  std::unique_lock lock(queueMutex_);
  renderCondition_.wait(lock, [this] { return stopping_ || stopWork_.load(); });
}

}  // namespace tessaro::audio_engine::host
