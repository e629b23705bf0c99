#include "engine/video/export/driver/frame_planner.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <span>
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
      beatTimeline_(spec.beatSeconds),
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
  // Blocks taken whose frames wait for what comes after them.
  std::deque<TakenBlock> pending;
  std::int64_t pendingFrames = 0;
  std::int64_t plannedFrames = 0;
  bool ended = false;
  enum class Fetched { block, starved, failed };
  // The next block or the end. With mayGiveUp, starved once the producer has pushed nothing for
  // kProducerGrace while the drawing had nothing left to do: it may wait for frames still held.
  const auto fetch = [&](bool mayGiveUp) {
    AudioBlock block;
    const auto deadline = deadlineAfter(driver_.options().audioTimeoutMs);
    std::optional<bool> taken;
    while (true) {
      const auto now = std::chrono::steady_clock::now();
      const auto until = mayGiveUp ? std::min(deadline, now + kProducerGrace - drawingIdleFor(now)) : deadline;
      taken = driver_.takeAudioBy(block, ended, until);
      if (taken) break;
      const auto after = std::chrono::steady_clock::now();
      if (after >= deadline) {
        error = driver_.noAudioText();
        return Fetched::failed;
      }
      if (mayGiveUp && drawingIdleFor(after) >= kProducerGrace) return Fetched::starved;
    }
    if (!*taken) {
      if (error.empty()) error = "cancelled";
      return Fetched::failed;
    }
    if (ended) return Fetched::block;
    TakenBlock next = takeBlock(std::move(block));
    // The block planned before this one came went on at the pace of the ones before; from here on
    // the pace is the one between it and this block, as if its frames had waited.
    if (guessedBlock_) {
      if (guessedBlock_->frames > 0) {
        beatsPerSampleFrame_ = (next.beat - guessedBlock_->beat) / static_cast<double>(guessedBlock_->frames);
      }
      guessedBlock_.reset();
    }
    pendingFrames += next.frames();
    pending.push_back(std::move(next));
    return Fetched::block;
  };
  const double sampleRate = driver_.options().sampleRate;
  const bool producerMayWait = driver_.options().producerMayWaitForSink;
  // A block's frames are planned once their beats are known: at once where the beat lengths cover
  // the block, else once the next block is there, whose beat their beats run up to. While a fade
  // out waits for the end of the audio they also wait until the audio after them reaches past the
  // fade. A block's audio goes out before any wait for more, so that a producer that waits for it
  // before pushing the next block is served.
  const auto waitsForMore = [&] {
    if (pending.empty() || (pending.size() < 2 && !pending.front().beatLengthsCoverIt)) return true;
    const auto after = static_cast<double>(pendingFrames - pending.front().frames());
    return after < tracker_.audioNeededAfterAFrame() * sampleRate;
  };
  while (true) {
    bool starved = false;
    while (!ended && !starved && waitsForMore()) {
      for (TakenBlock& block : pending) {
        if (!sendAudio(block, error)) return false;
      }
      const Fetched fetched = fetch(producerMayWait && !pending.empty());
      if (fetched == Fetched::failed) return false;
      starved = fetched == Fetched::starved;
    }
    if (ended) tracker_.setAudioLength(static_cast<double>(plannedFrames + pendingFrames) / sampleRate);
    if (pending.empty()) break;
    // A starved producer may wait for the frames of any block it pushed: all of them are planned,
    // the last at the pace of the blocks before it and as if the audio went on past a fade.
    for (std::size_t count = starved ? pending.size() : 1; count > 0; --count) {
      TakenBlock block = std::move(pending.front());
      pending.pop_front();
      pendingFrames -= block.frames();
      plannedFrames += block.frames();
      // Beats that the beat lengths give are the same whenever the next block comes.
      const std::optional<double> nextBeat =
          pending.empty() || block.beatLengthsCoverIt ? std::nullopt : std::optional(pending.front().beat);
      if (!sendAudio(block, error) || !planBlockFrames(block, nextBeat, error)) return false;
      if (starved && pending.empty() && !block.beatLengthsCoverIt) guessedBlock_ = GuessedBlock{block.beat, block.frames()};
    }
  }

  std::vector<PlannedFrame> frames;
  const auto& beatAt = driver_.options().beatAt;
  const double lastBlockBeat = lastBlockBeat_;
  clock_.catchUp(beatAt ? beatAt : std::function<double(double)>([lastBlockBeat](double) { return lastBlockBeat; }),
                 frames);
  // The catch-up frames may extend the still run held before them or hold one of their own; either is
  // read back after them.
  if (!planFrames(frames, BlockViews{}, nullptr, error)) return false;
  PlannedFrame held;
  if (repeats_.take(held)) {
    PlannedStep repeat;
    repeat.kind = PlannedStep::readbackOnly;
    repeat.plannedFrame = held;
    repeat.wantsReadback = true;
    if (!pushStep(std::move(repeat), false, &error)) return false;
  }
  return true;
}

ExportDriver::FramePlanner::TakenBlock ExportDriver::FramePlanner::takeBlock(AudioBlock block) {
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
  TakenBlock taken;
  taken.beat = block.beat;
  taken.samples = std::move(samples);
  const std::optional<double> seconds = beatTimeline_.secondsAt(block.beat);
  taken.beatLengthsCoverIt =
      seconds && beatTimeline_.beatAt(*seconds + static_cast<double>(count) / driver_.options().sampleRate);
  driver_.addToProgress([planned = millisecondsSince(started)](ExportProgress& progress) {
    progress.planMs += planned;
  });
  return taken;
}

bool ExportDriver::FramePlanner::sendAudio(TakenBlock& block, std::string& error) {
  if (block.audioSent) return true;
  PlannedStep audio;
  audio.kind = PlannedStep::audio;
  audio.samples = block.samples;
  block.audioSent = true;
  return pushStep(std::move(audio), false, &error);
}

bool ExportDriver::FramePlanner::planBlockFrames(const TakenBlock& block, std::optional<double> nextBeat,
                                                 std::string& error) {
  const std::shared_ptr<const PlannedStep::BlockSamples>& shared = block.samples;
  const std::size_t count = shared->left.size();
  // A long block is worked through in pieces, each frame analysed from the piece it lies in, so that
  // the pictures follow the music whatever the producer's block size.
  const std::size_t longest = longestPiece();
  std::vector<PlannedFrame> frames;
  std::size_t offset = 0;
  do {
    const std::size_t length = std::min(longest, count - offset);
    frames.clear();
    clock_.advance(
        static_cast<std::int64_t>(length),
        [&](double share) {
          return beatWithin(block, nextBeat, static_cast<double>(offset) + share * static_cast<double>(length));
        },
        frames);
    const BlockViews views{count > 0, std::span<const float>(shared->left).subspan(offset, length),
                           std::span<const float>(shared->right).subspan(offset, length),
                           std::span<const float>(shared->interleaved).subspan(2 * offset, 2 * length)};
    if (!planFrames(frames, views, shared, error)) return false;
    offset += length;
  } while (offset < count);
  if ((nextBeat || block.beatLengthsCoverIt) && count > 0) {
    const auto frameCount = static_cast<double>(count);
    const double endBeat = nextBeat ? *nextBeat : beatWithin(block, nextBeat, frameCount);
    beatsPerSampleFrame_ = (endBeat - block.beat) / frameCount;
  }
  lastBlockBeat_ = block.beat;

  PlannedStep done;
  done.kind = PlannedStep::blockDone;
  return pushStep(std::move(done), false, &error);
}

double ExportDriver::FramePlanner::beatWithin(const TakenBlock& block, std::optional<double> nextBeat,
                                             double position) const {
  const double beat = block.beat;
  if (nextBeat) {
    // Between the two blocks' beats: along the mix's beat lengths where they reach, else evenly.
    const auto count = static_cast<double>(block.frames());
    const double part = count > 0 ? position / count : 0;
    const std::optional<double> from = beatTimeline_.secondsAt(beat);
    const std::optional<double> to = beatTimeline_.secondsAt(*nextBeat);
    if (from && to) {
      if (const std::optional<double> mapped = beatTimeline_.beatAt(*from + part * (*to - *from))) return *mapped;
    }
    return std::lerp(beat, *nextBeat, part);
  }
  // From the block's beat on by the time through the beat lengths, else, on the last block, at the
  // pace of the block before.
  if (const std::optional<double> from = beatTimeline_.secondsAt(beat)) {
    const double seconds = position / driver_.options().sampleRate;
    if (const std::optional<double> mapped = beatTimeline_.beatAt(*from + seconds)) return *mapped;
  }
  return beat + position * beatsPerSampleFrame_;
}

std::size_t ExportDriver::FramePlanner::longestPiece() const {
  const double rate = driver_.options().sampleRate;
  return std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(rate * kLongestPieceSeconds)));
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
    if (steps_.empty()) drawingIdleSince_ = started;
    const bool taken = changed_.wait_until(lock, deadlineAfter(limitMs), [this] { return !steps_.empty(); });
    drawingIdleSince_.reset();
    if (!taken) {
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

std::chrono::steady_clock::duration ExportDriver::FramePlanner::drawingIdleFor(
    std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (!drawingIdleSince_ || !steps_.empty()) return {};
  return std::max(now - *drawingIdleSince_, std::chrono::steady_clock::duration{});
}

bool ExportDriver::FramePlanner::hasStep() {
  std::lock_guard lock(mutex_);
  return !steps_.empty();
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
