/*
 * Draws one export on the video thread: it builds the layers, framebuffers, readback and planner,
 * works through the planned steps, then drains the readback and closes the sink. The first stage
 * that fails ends the run, and failures go through fail, which stops the planner before the driver
 * records the end. Steps are handled in the order the planner gives them: audio goes to the sink,
 * and a frame is drawn, composed into output_ and read back. The GL context stays current on this
 * thread from setUp until the loop is destroyed, which the destructor relies on.
 */
#include "engine/video/export/driver/frame_loop.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "engine/core/system/log.h"
#include "engine/video/export/readback/d3d11_handover.h"
#include "engine/video/export/scene/scene_tracker.h"
#include "engine/video/layers/scenes/lucid_layer.h"
#include "engine/video/layers/scenes/native_background.h"
#include "engine/video/layers/compositor/overlay_compositor.h"
#include "engine/video/layers/overlay/overlay_layers.h"
#include "engine/video/layers/scenes/shadertoy_layer.h"
#include "engine/video/visualizer/layer/butterchurn_layer.h"

namespace tessaro::audio_engine::video {
namespace {

using Clock = std::chrono::steady_clock;

// Keeps fractions of a millisecond, so that steps shorter than 1 ms still add up in the progress
// sums.
double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

ExportDriver::FrameLoop::FrameLoop(ExportDriver& driver) : driver_(driver), spec_(driver.options_.spec) {}

ExportDriver::FrameLoop::~FrameLoop() {
  // The planner is stopped before the members go, since it was given plain pointers to the layers
  // owned here. The driver's pointer to the readback is cleared for the same reason.
  if (planner_) planner_->stop();
  driver_.readback_ = nullptr;
  if (copyFramebuffer_ != 0) gl_->glDeleteFramebuffers(1, &copyFramebuffer_);
}

bool ExportDriver::FrameLoop::fail(const std::string& text, int stage, std::string& error) {
  if (planner_) planner_->stop();
  // failExport takes this text in and may replace it with the cancel reason, so error can end up
  // differing from what the caller passed.
  error = text;
  return driver_.failExport(error, stage);
}

bool ExportDriver::FrameLoop::run(std::string& error) {
  if (!setUp(error)) return false;
  if (!runSteps(error)) return false;
  return finishExport(error);
}

bool ExportDriver::FrameLoop::setUp(std::string& error) {
  FrameSink* sink = driver_.options_.sink.get();
  if (sink == nullptr) return fail("no frame sink", kStageNone, error);
  // Tested before any GL work, so a spec with nothing to show fails without creating a context.
  if (const std::string empty = SceneTracker::describeEmptyVideo(spec_); !empty.empty()) {
    return fail(empty, kStageNone, error);
  }
  if (const std::int64_t unlinked = SceneTracker(spec_).countUnlinkedSettings(); unlinked > 0) {
    core::log(core::LogLevel::info, "video export: " + std::to_string(unlinked) + " of " +
                                        std::to_string(spec_.settings.size()) +
                                        " records link to no track of the mix; they show on the frame's track");
  }
  std::string failure;
  context_ = driver_.ensureContext(failure);
  // The one failure in this loop that is given the stage "gl"; later GL failures are passed on
  // without a stage.
  if (context_ == nullptr) return fail(failure, kStageGl, error);
  if (!context_->makeCurrent()) {
    return fail("the video export's GL context is gone (eglMakeCurrent failed)", kStageNone, error);
  }
  gl_ = &context_->gl();

  background_ = std::make_unique<NativeBackground>(&spec_);
  // The overlays and the compositor are handed the same generator, so numbers drawn by one move
  // the sequence on for the other. Changing the order in which they are made or drawn can change
  // the picture for a given seed.
  random_ = std::make_shared<JsRandom>(spec_.seed);
  overlays_ = makeOverlayLayers(&spec_, random_);
  compositor_ = makeOverlayCompositor(&spec_, random_);
  // A scene layer is made when the spec can supply it and some record asks for it. One that is not
  // made stays null, and drawScene then looks for an external layer or the native background
  // instead.
  if (spec_.butterchurnNative && anyRecordShows("animation")) {
    butterchurn_ = std::make_unique<bc::ButterchurnLayer>(spec_);
  }
  if (spec_.assets.shadertoy && anyRecordShows("shadertoy")) shadertoy_ = std::make_unique<ShadertoyLayer>(&spec_);
  if (spec_.assets.lucid && anyRecordShows("lucid")) lucid_ = std::make_unique<LucidLayer>(&spec_);
  const LayerSetup setup{gl_, context_, &spec_};
  if (!background_->setUp(setup, failure) || !compositor_->setUp(setup, failure)) {
    return fail(failure, kStageNone, error);
  }
  for (Layer* scene : {butterchurn_.get(), shadertoy_.get(), lucid_.get()}) {
    if (scene != nullptr && !scene->setUp(setup, failure)) return fail(failure, kStageNone, error);
  }
  for (const std::unique_ptr<Layer>& overlay : overlays_) {
    if (!overlay->setUp(setup, failure)) return fail(failure, kStageNone, error);
  }

  // Made current again so that the framebuffers below do not depend on which context the layers'
  // setUp left current.
  if (!context_->makeCurrent()) {
    return fail("the video export's GL context is gone (eglMakeCurrent failed)", kStageNone, error);
  }
  const auto width = static_cast<std::uint32_t>(spec_.encoder.width);
  const auto height = static_cast<std::uint32_t>(spec_.encoder.height);
  // The current side gets a picture of its own just for a dissolve; otherwise it is drawn straight
  // into output_. The outgoing side always has its own.
  currentPicture_ = std::make_unique<Framebuffer>(gl_, width, height);
  outgoingPicture_ = std::make_unique<Framebuffer>(gl_, width, height);
  output_ = std::make_unique<Framebuffer>(gl_, width, height);
  const bool onExportThreads = driver_.options_.sinkOnExportThreads;
  readback_ = makeD3d11Handover(*context_, spec_.encoder.width, spec_.encoder.height, onExportThreads, *sink);
  // Lets failExport stop the encoder and ask whether the readback was at fault. From here until
  // the destructor clears it, the driver borrows this pointer.
  driver_.readback_ = readback_.get();
  writeSink_ = sink;
  // A sink that must not be written on the export's threads is wrapped, so that its writes become
  // caller tasks. writeSink_ owns neither one.
  if (!onExportThreads) {
    callerSink_ = std::make_unique<CallerThreadSink>(driver_, *sink);
    writeSink_ = callerSink_.get();
  }

  planner_ = std::make_unique<FramePlanner>(driver_, spec_, spec_.encoder.width, spec_.encoder.height);
  std::vector<Layer*> preparing;
  for (Layer* scene : {butterchurn_.get(), shadertoy_.get(), lucid_.get()}) {
    if (scene != nullptr) preparing.push_back(scene);
  }
  // A Shadertoy picture that moves on by itself makes every frame new: none is held.
  const bool shadertoyMoves = shadertoy_ != nullptr && static_cast<ShadertoyLayer&>(*shadertoy_).changesEveryFrame();
  planner_->setPreparingLayers(std::move(preparing), shadertoyMoves);
  // Started last, once the layers it was given are set up.
  planner_->start();
  return true;
}

// Handles steps until the planner sends the end, a call fails or the export is cancelled. Audio
// and block steps continue the loop at once, so the drawing code below sees just the remaining
// kinds.
bool ExportDriver::FrameLoop::runSteps(std::string& error) {
  while (!driver_.cancelled()) {
    PlannedStep step;
    std::string failure;
    // Before waiting for more, the frames drawn so far go to the sink: the producer may wait for
    // them before it pushes the audio of the next ones.
    if (!planner_->hasStep() && !readback_->handOnCopied(failure)) return fail(failure, kStageNone, error);
    if (!planner_->takeStep(step, failure)) return fail(failure, kStageNone, error);
    switch (step.kind) {
      case PlannedStep::audio: {
        const auto started = Clock::now();
        const std::vector<float>& samples = step.samples->interleaved;
        // The samples are interleaved stereo, so 2048 floats are 1024 sample frames.
        if (!readback_->writeAudio(samples.data(), samples.size() / 2, *writeSink_, failure)) {
          return fail(failure, kStageNone, error);
        }
        const double spent = millisecondsSince(started);
        driver_.addToProgress([spent](ExportProgress& progress) { progress.encodeMs += spent; });
        continue;
      }
      case PlannedStep::blockDone:
        driver_.addToProgress([](ExportProgress& progress) { ++progress.blocksDone; });
        continue;
      case PlannedStep::end:
        return true;
      default:
        break;
    }
    if (step.kind == PlannedStep::frame && step.scene) {
      const FrameScene& scene = *step.scene;
      const auto started = Clock::now();
      // The outgoing side is drawn with its own inputs; otherInputs must be set whenever the scene
      // has an outgoing side, since it is dereferenced here.
      if (scene.outgoingSide && !drawScene(*scene.outgoingSide, *step.otherInputs, *outgoingPicture_, failure)) {
        return fail(failure, kStageNone, error);
      }
      // The current side draws straight into the output, which the compositor then works on in
      // place, unless the dissolve reads both pictures to write the output.
      const bool dissolves = scene.outgoingSide && scene.transitionStyle == "blend";
      // In a "blend" transition the compositor reads both pictures while it writes output_, so the
      // current side cannot already be there. In other cases current and output_ are the same
      // framebuffer.
      const Framebuffer& current = dissolves ? *currentPicture_ : *output_;
      if (!drawScene(scene.current, *step.inputs, current, failure)) return fail(failure, kStageNone, error);
      // drawScene notes a missing background and returns true, so this one test after both draws
      // covers the outgoing side as well as the current one.
      if (!missingBackground_.empty()) {
        const char* reason =
            missingBackground_ == "animation" ? "the export's worker added no Butterchurn" : "not drawn natively";
        return fail("the video's '" + missingBackground_ + "' background has no layer (" + reason + ")", kStageNone,
                    error);
      }
      // GL queues its commands, so the draw time is mainly that of issuing them and can leave out
      // work the GPU does later.
      const auto drawn = Clock::now();
      compositor_->compose(*step.inputs, current, scene.outgoingSide ? outgoingPicture_.get() : nullptr, scene,
                           *output_);
      const double drawMs = std::chrono::duration<double, std::milli>(drawn - started).count();
      const double composeMs = millisecondsSince(drawn);
      driver_.addToProgress([drawMs, composeMs](ExportProgress& progress) {
        progress.drawMs += drawMs;
        progress.composeMs += composeMs;
      });
    }
    // Outside the scene branch on purpose: a frame without a scene reads output_ as the last drawn
    // frame left it, which repeats that picture. If one frame with a scene is followed by two
    // without, the drawing happens once but framesDrawn grows by 3.
    if (step.wantsReadback) {
      const auto started = Clock::now();
      if (!readback_->readFrame(*output_, step.plannedFrame, *writeSink_, failure)) {
        return fail(failure, kStageNone, error);
      }
      const double spent = millisecondsSince(started);
      driver_.addToProgress([spent](ExportProgress& progress) {
        progress.readbackMs += spent;
        ++progress.framesDrawn;
      });
    }
  }
  // Reached through cancellation alone; failExport puts the real reason in place of this text if
  // one was given.
  return fail("cancelled", kStageNone, error);
}

bool ExportDriver::FrameLoop::finishExport(std::string& error) {
  // The planner's thread must have ended before its counts and beats are read below.
  planner_->join();
  // Frames were read back but none had a scene, so the video would show nothing from the records:
  // that is reported as a failure with the counts that help to explain it. An export without any
  // frames is let through.
  if (planner_->framesWithScene() == 0 && driver_.progress().framesDrawn > 0) {
    char beats[96];
    std::snprintf(beats, sizeof beats, "beats %f to %f", planner_->firstBeat(), planner_->lastBeat());
    return fail("no frame of the video had a record to draw (" + std::to_string(spec_.timeline.size()) +
                    " timeline entries, " + std::to_string(spec_.settings.size()) + " records, " +
                    std::to_string(spec_.tracks.size()) + " tracks, " + beats + ")",
                kStageNone, error);
  }
  std::string failure;
  // The flush comes first, so that frames still in the readback reach the sink before it is
  // closed. If the flush fails, finish is not called and fail abandons the sink instead.
  if (!readback_->flush(*writeSink_, failure) || !writeSink_->finish(failure)) {
    return fail(failure, kStageNone, error);
  }
  if (copyFramebuffer_ != 0) {
    gl_->glDeleteFramebuffers(1, &copyFramebuffer_);
    // Zeroed so that the destructor does not delete it a second time.
    copyFramebuffer_ = 0;
  }
  // Recorded after finish has succeeded, so a producer woken by waitFinished with true finds the
  // sink complete.
  driver_.recordEnd(true, "", kStageNone);
  planner_->stop();
  return true;
}

bool ExportDriver::FrameLoop::anyRecordShows(const char* background) const {
  for (const SettingsRecord& record : spec_.settings) {
    if (record.background == background) return true;
  }
  return false;
}

// Draws one side: a cleared target, then one background, then the overlays. The background is
// looked for in a fixed order: the scene layers made in setUp, an external layer of that name,
// then the native background. False comes from an external layer alone.
bool ExportDriver::FrameLoop::drawScene(const SceneState& side, const FrameInputs& inputs, const Framebuffer& target,
                                        std::string& error) {
  target.bind();
  // Opaque black is what remains where no background draws, for instance when an external layer
  // returns no image.
  gl_->glClearColor(0, 0, 0, 1);
  gl_->glClear(GL_COLOR_BUFFER_BIT);
  const std::string name = side.settings != nullptr ? side.settings->background : std::string();
  const LayerContext layerContext{gl_, &inputs, &side, &target, nullptr};
  Layer* scene = nullptr;
  if (butterchurn_ && butterchurn_->drawsBackground(side)) {
    scene = butterchurn_.get();
  } else if (name == "shadertoy") {
    scene = shadertoy_.get();
  } else if (name == "lucid") {
    scene = lucid_.get();
  }
  if (scene != nullptr) {
    // The scene layers also get the frame data carried in the inputs, while the native background
    // and the overlays get null in its place.
    const LayerContext sceneContext{gl_, &inputs, &side, &target, inputs.layerFrame.get()};
    scene->draw(sceneContext);
  } else if (const std::shared_ptr<const ExternalLayer> external = driver_.externalLayer(name)) {
    if (!drawExternalLayer(*external, side, inputs, target, error)) return false;
  } else if (background_->drawsBackground(side)) {
    background_->draw(layerContext);
  } else if (missingBackground_.empty()) {
    // Keeps the first missing name and goes on, leaving it to runSteps to end the export.
    missingBackground_ = name;
  }
  for (const std::unique_ptr<Layer>& overlay : overlays_) {
    if (overlay->drawsBackground(side)) overlay->draw(layerContext);
  }
  return true;
}

bool ExportDriver::FrameLoop::drawExternalLayer(const ExternalLayer& layer, const SceneState& side,
                                                const FrameInputs& inputs, const Framebuffer& target,
                                                std::string& error) {
  const std::string what = "frame " + std::to_string(inputs.frame.index) + "'s '" + layer.name + "' background";
  std::optional<ExternalImage> image;
  std::string callError;
  const bool called = driver_.callOnCallerThread(
      [&] {
        // Runs on the caller's thread and writes to a local of this function, which works because
        // callOnCallerThread does not return while the work is running.
        image = layer.render(inputs, side, 0);
        return true;
      },
      what, callError);
  if (!called) {
    // callError is both input and output: a text about a task not taken is kept, and an empty one
    // becomes the cancel reason or "cancelled".
    driver_.explainFailure(callError, callError);
    error = callError;
    return false;
  }
  if (!context_->makeCurrent()) {
    error = "the video export's GL context is gone (eglMakeCurrent failed)";
    return false;
  }
  target.bind();
  // No image is not a failure: the side keeps its black background and still gets its overlays.
  if (!image) return true;
  // Made on first use and kept for later frames, with just the attached texture changing.
  if (copyFramebuffer_ == 0) gl_->glGenFramebuffers(1, &copyFramebuffer_);
  gl_->glBindFramebuffer(GL_READ_FRAMEBUFFER, copyFramebuffer_);
  gl_->glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, image->texture, 0);
  gl_->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target.framebuffer());
  const auto width = static_cast<GLint>(target.width());
  const auto height = static_cast<GLint>(target.height());
  const bool sameSize = image->width == width && image->height == height;
  // The picture is stretched to fill the target without regard to its proportions: 640 by 360
  // fills 1280 by 720 with linear filtering. At equal sizes nearest filtering copies the pixels
  // unchanged.
  gl_->glBlitFramebuffer(0, 0, image->width, image->height, 0, 0, width, height, GL_COLOR_BUFFER_BIT,
                         sameSize ? GL_NEAREST : GL_LINEAR);
  // Detached so that this framebuffer does not hold on to a texture that belongs to the other
  // context.
  gl_->glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  // The texture's owner may draw into it again at the next render call, so the copy has to be
  // complete before this returns; otherwise the frame could pick up parts of the next picture.
  if (!waitGpuCopy(gl_->glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0), error)) return false;
  target.bind();
  return true;
}

// Polls the fence without blocking and sleeps 100 microseconds between tries, so that the stall
// limit can be checked here. It takes over the fence and deletes it on each way out.
bool ExportDriver::FrameLoop::waitGpuCopy(GLsync fence, std::string& error) {
  const auto started = Clock::now();
  const auto limit = std::chrono::milliseconds(driver_.options_.stallTimeoutMs);
  while (true) {
    // The flush bit makes sure that the fence is sent to the GPU; a fence left in an unflushed
    // queue might never signal.
    const GLenum waited = gl_->glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, 0);
    if (waited == GL_ALREADY_SIGNALED || waited == GL_CONDITION_SATISFIED) {
      gl_->glDeleteSync(fence);
      return true;
    }
    // Anything other than a timeout is a failed wait. A null fence from a failed glFenceSync ends
    // up here too, and glDeleteSync ignores null.
    if (waited != GL_TIMEOUT_EXPIRED) {
      gl_->glDeleteSync(fence);
      error = "the GPU's copy of an external background could not be waited for (glClientWaitSync failed)";
      return false;
    }
    if (Clock::now() - started >= limit) {
      gl_->glDeleteSync(fence);
      error = "the GPU did not finish copying an external background within " +
              std::to_string(driver_.options_.stallTimeoutMs / 1000) + " s";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

}  // namespace tessaro::audio_engine::video
