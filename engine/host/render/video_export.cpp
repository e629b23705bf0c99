#include "engine/host/render/video_export.h"

#include <cmath>

#include "engine/video/export/registry/export_registry.h"
#include "engine/video/export/render/render_video.h"

namespace tessaro::audio_engine::host {

VideoExportFactory videoExportFactory(std::filesystem::path angleDirectory, bool hasJsWorker) {
  return [angleDirectory = std::move(angleDirectory), hasJsWorker](const std::string& renderId,
                                                                   const RenderOutput& output, double sampleRate) {
    std::optional<std::filesystem::path> folder;
    if (!angleDirectory.empty()) folder = angleDirectory;
    // makeVideoExport hands its refusals to attachVideoExport itself.
    RenderVideo made =
        makeVideoExport(renderId, output, static_cast<std::int32_t>(std::lround(sampleRate)), folder, hasJsWorker);
    std::shared_ptr<video::ExportDriver> driver = made.driver;
    video::VideoSink* sink = made.sink.get();
    VideoExport result;
    result.sink = std::move(made.sink);
    result.cancel = [driver, renderId] {
      driver->cancel();
      // Nothing runs an export that was never launched: it ends here, its partial file removed. Nor does
      // one whose JavaScript drawing is what cancels it (an engine closed from a draw): its frame loop waits
      // for that draw, so the render must not wait for the frame loop.
      if (!driver->launched() || driver->runningCallerTaskHere()) driver->abort("cancelled");
      video::forgetExport(renderId);
    };
    result.error = [sink]() -> std::optional<std::string> {
      if (sink->ok()) return std::nullopt;
      return sink->error().empty() ? "the video export failed" : sink->error();
    };
    result.stage = [driver]() -> std::optional<std::string> {
      const int stage = driver->failedStage();
      if (stage == video::ExportDriver::kStageNone) return std::nullopt;
      return video::ExportDriver::stageName(stage);
    };
    return result;
  };
}

}  // namespace tessaro::audio_engine::host
