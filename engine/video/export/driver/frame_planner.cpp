#include "engine/video/export/driver/frame_planner.h"

#include <chrono>
#include <utility>

#include "engine/core/threads/thread_names.h"

namespace tessaro::audio_engine::video {
namespace {

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::chrono::steady_clock::time_point deadlineAfter(std::int64_t milliseconds) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds > 0 ? milliseconds : 0);
}

}  // namespace

ExportDriver::FramePlanner::FramePlanner(ExportDriver& driver, const ExportSpec& spec, std::int32_t width,
                                         std::int32_t height)
    : driver_(driver),
      spec_(spec),
      clock_(spec.encoder.fps, driver.options().sampleRate),
      tracker_(spec),
      analyzer_(driver.options().sampleRate, width, height) {
  template_.fps = spec.encoder.fps;
  template_.frameMs = 1000.0 / spec.encoder.fps;
  template_.sampleRate = driver.options().sampleRate;
  template_.width = spec.encoder.width;
  template_.height = spec.encoder.height;
}

ExportDriver::FramePlanner::~FramePlanner() { stop(); }

void ExportDriver::FramePlanner::setPreparingLayers(std::vector<Layer*> layers, bool shadertoyChangesEveryFrame) {
  preparingLayers_ = std::move(layers);
  shadertoyChangesEveryFrame_ = shadertoyChangesEveryFrame;
}

void ExportDriver::FramePlanner::start() { thread_ = std::thread([this] { run(); }); }

void ExportDriver::FramePlanner::run() {
  core::setThreadName("tso.video.plan");
  core::setThreadPriority(core::ThreadPriority::aboveNormal);
  std::string error;
  bool ok = false;
  try {
    ok = planAll(error);
  } catch (const std::exception& failure) {
    error = std::string("the video's planning failed: ") + failure.what();
  } catch (...) {
    error = "the video's planning failed";
  }
  PlannedStep end;
  end.kind = PlannedStep::end;
  if (!ok) end.message = error.empty() ? "cancelled" : error;
  pushStep(std::move(end), true, nullptr);
}

bool ExportDriver::FramePlanner::planAll(std::string& error) {
  AudioBlock block;
  bool ended = false;
  std::vector<PlannedFrame> frames;
  const auto audioFailed = [&error] {
    if (error.empty()) error = "cancelled";
    return false;
  };
  if (!driver_.takeAudio(block, ended, error)) return audioFailed();
  while (!ended) {
    const auto started = std::chrono::steady_clock::now();
    auto samples = std::make_shared<PlannedStep::BlockSamples>();
    samples->interleaved = std::move(block.samples);
    const std::size_t count = samples->interleaved.size() / 2;
    samples->left.resize(count);
    samples->right.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      samples->left[i] = samples->interleaved[2 * i];
      samples->right[i] = samples->interleaved[2 * i + 1];
    }
    frames.clear();
    clock_.advance(static_cast<std::int64_t>(count), block.beat, frames);
    lastBlockBeat_ = block.beat;
    const double planned = millisecondsSince(started);
    driver_.addToProgress([planned](ExportProgress& progress) { progress.planMs += planned; });

    std::shared_ptr<const PlannedStep::BlockSamples> shared = samples;
    PlannedStep audio;
    audio.kind = PlannedStep::audio;
    audio.samples = shared;
    if (!pushStep(std::move(audio), false, &error)) return false;
    const BlockViews views{count > 0, shared->left, shared->right, shared->interleaved};
    if (!planFrames(frames, views, shared, error)) return false;
    PlannedStep done;
    done.kind = PlannedStep::blockDone;
    if (!pushStep(std::move(done), false, &error)) return false;
    block = AudioBlock{};
    if (!driver_.takeAudio(block, ended, error)) return audioFailed();
  }

  frames.clear();
  const auto& beatAt = driver_.options().beatAt;
  const double lastBlockBeat = lastBlockBeat_;
  clock_.catchUp(beatAt ? beatAt : std::function<double(double)>([lastBlockBeat](double) { return lastBlockBeat; }),
                 frames);
  PlannedFrame held;
  if (repeats_.take(held)) {
    PlannedStep repeat;
    repeat.kind = PlannedStep::readbackOnly;
    repeat.plannedFrame = held;
    repeat.wantsReadback = true;
    if (!pushStep(std::move(repeat), false, &error)) return false;
  }
  return planFrames(frames, BlockViews{}, nullptr, error);
}

std::unique_ptr<FrameInputs> ExportDriver::FramePlanner::prepareSide(const SceneState& side,
                                                                     const SettingsRecord& settings, bool full,
                                                                     const BlockViews& views) {
  analyzer_.analyze(views, settings, full, template_.analysis);
  auto inputs = std::make_unique<FrameInputs>(template_);
  for (Layer* layer : preparingLayers_) {
    if (layer->drawsBackground(side)) {
      inputs->layerFrame = layer->prepareFrame(side, *inputs);
      break;
    }
  }
  return inputs;
}

bool ExportDriver::FramePlanner::planFrames(const std::vector<PlannedFrame>& frames, const BlockViews& views,
                                            const std::shared_ptr<const PlannedStep::BlockSamples>& block,
                                            std::string& error) {
  for (const PlannedFrame& frame : frames) {
    if (driver_.cancelled()) {
      error = "cancelled";
      return false;
    }
    const auto started = std::chrono::steady_clock::now();
    if (spec_.vfr) {
      if (repeats_.extend(frame, tracker_.repeatKey(frame))) continue;
      PlannedFrame held;
      if (repeats_.take(held)) {
        PlannedStep repeat;
        repeat.kind = PlannedStep::readbackOnly;
        repeat.plannedFrame = held;
        repeat.wantsReadback = true;
        if (!pushStep(std::move(repeat), false, &error)) return false;
      }
    }
    PlannedStep step;
    step.kind = PlannedStep::frame;
    step.plannedFrame = frame;
    step.samples = block;
    template_.frame = frame;
    template_.audio = views;
    step.scene = tracker_.sceneFor(frame);
    if (!haveFirstBeat_) {
      haveFirstBeat_ = true;
      firstBeat_ = frame.beat;
    }
    lastBeat_ = frame.beat;
    if (step.scene) {
      ++framesWithScene_;
      const FrameScene& scene = *step.scene;
      if (scene.outgoingSide) {
        step.otherInputs = prepareSide(*scene.outgoingSide, *scene.outgoingSide->settings,
                                       scene.outgoingParticles || shadertoyChangesEveryFrame_, views);
      }
      const SettingsRecord& settings = scene.current.settings != nullptr ? *scene.current.settings : defaultSettings_;
      step.inputs = prepareSide(scene.current, settings, scene.animated || shadertoyChangesEveryFrame_, views);
    }
    step.wantsReadback = true;
    if (spec_.vfr && step.scene) {
      const bool holdable = step.scene->mayRepeat && !shadertoyChangesEveryFrame_;
      step.wantsReadback = !repeats_.hold(frame, holdable, step.scene->repeatKey);
    }
    const double planned = millisecondsSince(started);
    driver_.addToProgress([planned](ExportProgress& progress) { progress.planMs += planned; });
    if (!pushStep(std::move(step), false, &error)) return false;
  }
  return true;
}

bool ExportDriver::FramePlanner::pushStep(PlannedStep step, bool forced, std::string* error) {
  std::unique_lock lock(mutex_);
  if (!forced) {
    const std::int64_t timeoutMs = driver_.options().audioTimeoutMs;
    const bool room = changed_.wait_until(lock, deadlineAfter(timeoutMs),
                                          [this] { return stopped_ || steps_.size() < kMostQueuedSteps; });
    if (!room) {
      if (error != nullptr) {
        *error = "the video's drawing took no frame for " + std::to_string(timeoutMs / 1000) + " s";
      }
      return false;
    }
  }
  if (stopped_) return false;
  steps_.push_back(std::move(step));
  changed_.notify_all();
  return true;
}

bool ExportDriver::FramePlanner::takeStep(PlannedStep& step, std::string& error) {
  const auto started = std::chrono::steady_clock::now();
  const std::int64_t limitMs =
      static_cast<std::int64_t>(driver_.options().audioTimeoutMs) + driver_.options().stallTimeoutMs;
  {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_until(lock, deadlineAfter(limitMs), [this] { return !steps_.empty(); })) {
      error = "the video's planning gave no frame for " + std::to_string(limitMs / 1000) + " s";
      return false;
    }
    step = std::move(steps_.front());
    steps_.pop_front();
    changed_.notify_all();
  }
  const double waited = millisecondsSince(started);
  driver_.addToProgress([waited](ExportProgress& progress) { progress.planWaitMs += waited; });
  if (step.kind == PlannedStep::end && !step.message.empty()) {
    error = step.message;
    return false;
  }
  return true;
}

void ExportDriver::FramePlanner::join() {
  if (thread_.joinable()) thread_.join();
}

void ExportDriver::FramePlanner::stop() {
  if (!thread_.joinable()) return;
  driver_.cancel();
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    steps_.clear();
  }
  changed_.notify_all();
  thread_.join();
}

}  // namespace tessaro::audio_engine::video
