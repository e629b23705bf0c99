/*
 * Turns a render's video description into a running or waiting export. The description is parsed
 * and checked, the path is chosen, the mp4 sink is made and a driver is built around both. On the
 * native path the driver is tracked and launched here; otherwise it is registered for JavaScript
 * to take. Failures leave as exceptions, and the id is refused on the way out.
 */
#include "engine/video/export/render/render_video.h"

#include "engine/core/system/log.h"
#include "engine/video/export/mp4/mp4_sink.h"
#include "engine/video/export/registry/export_registry.h"
#include "engine/video/export/render/video_stats_line.h"
#include "engine/video/export/scene/scene_tracker.h"
#include "engine/video/model/reading/parse_export_spec.h"

namespace tessaro::audio_engine::host {
namespace {

RenderVideo setUp(const std::string& renderId, const RenderOutput& output, std::int32_t sampleRate,
                  const std::optional<std::filesystem::path>& angleDirectory, bool hasJsWorker) {
  if (!output.video) throw std::runtime_error("an mp4 render needs its video");
  std::string error;
  std::optional<video::ExportSpec> spec = video::parseExportSpec(*output.video, error);
  if (!spec) throw std::runtime_error("the video: " + error);
  if (const std::string empty = video::SceneTracker::describeEmptyVideo(*spec); !empty.empty()) {
    // Tracks without records is a description the application set up wrongly, not a bad text.
    if (!spec->tracks.empty() && spec->settings.empty()) throw VideoSetupError("", empty);
    throw std::runtime_error(empty);
  }
  const bool needsJs = video::ExportDriver::needsJsWorker(*spec);
  // Without ANGLE, even a video that needs no JavaScript goes to the worker, if there is one.
  const bool native = !needsJs && angleDirectory.has_value();
  if (!native && !hasJsWorker) {
    throw std::runtime_error(needsJs ? "the video needs the export's JS worker, which the export helper has not"
                                     : "the export helper has no ANGLE to draw the video with");
  }

  video::Mp4SinkSettings settings;
  // Going through u8string has the bytes read as UTF-8, whatever the platform's narrow encoding
  // is.
  settings.output = std::filesystem::path(std::u8string(output.path.begin(), output.path.end()));
  settings.encoder = spec->encoder;
  settings.sampleRate = sampleRate;
  if (spec->tap) {
    settings.tapDirectory = spec->tap->directory;
    settings.tapEvery = spec->tap->every;
  }
  bool noEncoder = false;
  std::unique_ptr<video::FrameSink> sink = video::makeMp4Sink(settings, error, &noEncoder);
  if (!sink) {
    // Only a missing encoder gets the "encoder" tag; other sink failures are plain runtime errors.
    if (noEncoder) throw VideoSetupError("encoder", error);
    throw std::runtime_error(error);
  }

  video::ExportDriver::Options options;
  // Moves the description out, so whatever is needed from it (encoder, tap, needsJs) is read
  // above.
  options.spec = std::move(*spec);
  options.sampleRate = sampleRate;
  options.sink = std::move(sink);
  options.maxQueuedBlocks = 8;
  options.workerStartTimeoutMs = 30000;
  options.sinkOnExportThreads = true;
  options.stallTimeoutMs = 15000;
  options.audioTimeoutMs = 600000;
  RenderVideo video;
  video.driver = std::make_shared<video::ExportDriver>(std::move(options));
  if (native) {
    video.driver->setAngleDirectory(*angleDirectory);
    // The context is made before the export is tracked. takeExport looks at tracked ids first, so
    // a failure after tracking would reach a waiting taker as native instead of as a refusal.
    if (video.driver->ensureContext(error) == nullptr) throw VideoSetupError("gl", error);
    // Must precede the launch: publishProgress drops progress for an id that is not tracked.
    video::trackExport(renderId, video.driver);
    // The driver outlives its video thread (its destructor joins it), so the thread may use it plainly;
    // a share held there would make the thread the driver's last owner.
    video::ExportDriver* driver = video.driver.get();
    driver->launchNative(*angleDirectory, [renderId, driver, hasJsWorker](bool ok, const std::string&) {
      const video::ExportProgress statistics = driver->progress();
      // Leaves the final figures in the registry, where progressOf finds them after the driver is
      // gone.
      video::publishProgress(renderId, statistics);
      if (hasJsWorker) {
        core::log(core::LogLevel::info, videoStatsLine(renderId, statistics, "in the engine, no worker", ok));
      }
    });
  } else {
    // Nothing is launched on this path; the export waits until takeExport hands it out or its
    // start deadline passes.
    video::registerExport(renderId, video.driver);
    video.withJavaScript = true;
  }
  video.sink = std::make_unique<video::VideoSink>(video.driver);
  return video;
}

}  // namespace

RenderVideo makeVideoExport(const std::string& renderId, const RenderOutput& output, std::int32_t sampleRate,
                            const std::optional<std::filesystem::path>& angleDirectory, bool hasJsWorker) {
  try {
    return setUp(renderId, output, sampleRate, angleDirectory, hasJsWorker);
  } catch (const std::exception& failure) {
    // Wakes a taker already waiting for this id, which would otherwise sit out its timeout. The
    // bare throw then passes the same exception on with its type intact, so the caller can still
    // tell a VideoSetupError from the rest.
    video::refuseExport(renderId, failure.what());
    throw;
  }
}

}  // namespace tessaro::audio_engine::host
