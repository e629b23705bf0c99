/*
 * Carries one export's shared state and the waits by which its threads hand work to each other.
 * Pushed audio queues as blocks for the planner, while the video thread runs the frame loop and
 * posts work for the caller's thread as tasks, then waits for their answers. Cancelling is a flag
 * that those waits test; finishing is a record of result, text and stage that waitFinished hands
 * to the producer. An export that nothing attaches in time is ended by whoever is waiting on it or
 * by expireUnstarted.
 */
#include "engine/video/export/driver/export_driver.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "engine/core/system/log.h"
#include "engine/core/threads/thread_names.h"
#include "engine/video/export/driver/frame_loop.h"
#include "engine/video/export/driver/live_exports.h"

namespace tessaro::audio_engine::video {

// The start deadline counts from construction, not from launch. It may read options_ after the
// move because options_ is declared before startDeadline_ and so is initialised first.
ExportDriver::ExportDriver(Options options)
    : options_(std::move(options)),
      startDeadline_(std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.workerStartTimeoutMs)) {
  LiveExports::add(this);
}

ExportDriver::~ExportDriver() {
  LiveExports::remove(this);
  // The cancel must come before the join: it ends the waits the video thread may be in, and the
  // join would otherwise last as long as the export.
  cancel();
  joinVideoThread();
}

GlContext* ExportDriver::ensureContext(std::string& error) {
  // JavaScript may ask for the context while the video thread makes it.
  std::lock_guard contextLock(contextMutex_);
  // contextMutex_ is held through the creation, so a second caller waits and gets the same
  // context. After a failure context_ stays null and the next call tries again.
  if (context_) return context_.get();
  context_ = GlContext::create({.libraryDirectory = options_.angleDirectory, .webglCompatibility = true}, error);
  if (!context_) {
    std::lock_guard lock(mutex_);
    // Remembered so that an abort before launch reports the stage "gl" and not "worker".
    glFailed_ = true;
  } else if (launched_) {
    // Once launched the context belongs to the video thread, which makes it current for itself; left
    // current on another thread it could not.
    context_->releaseCurrent();
  }
  return context_.get();
}

std::shared_ptr<GlContext> ExportDriver::sharedContext() {
  std::lock_guard contextLock(contextMutex_);
  return context_;
}

void ExportDriver::addExternalLayer(const std::string& name, std::shared_ptr<const ExternalLayer> layer) {
  std::lock_guard lock(mutex_);
  externalLayers_[name] = std::move(layer);
}

std::shared_ptr<const ExternalLayer> ExportDriver::externalLayer(const std::string& name) {
  std::lock_guard lock(mutex_);
  const auto found = externalLayers_.find(name);
  return found == externalLayers_.end() ? nullptr : found->second;
}

void ExportDriver::launch(std::function<void()> wake, std::function<void(bool, const std::string&)> onDone) {
  // Set before the context is looked up below, so that an ensureContext that creates it from here
  // on releases it itself.
  launched_ = true;
  // Attaching switches off the start deadline: a producer already waiting is woken and goes on
  // waiting without a limit.
  markAttached();
  {
    std::lock_guard lock(mutex_);
    // Without a wake nobody is named as the caller's thread, and pushAudio then waits plainly
    // instead of running tasks.
    if (wake) callerThread_ = std::this_thread::get_id();
    wake_ = std::move(wake);
  }
  // The video thread makes the context current for itself.
  if (const std::shared_ptr<GlContext> context = sharedContext()) context->releaseCurrent();
  // Announced before the thread exists, since a short export could otherwise report its end first.
  // The catch below pairs it when std::thread throws.
  LiveExports::videoThreadStarted();
  try {
    videoThread_ = std::thread([this, onDone = std::move(onDone)]() mutable { videoThread(std::move(onDone)); });
  } catch (...) {
    LiveExports::videoThreadEnded();
    throw;
  }
}

void ExportDriver::launchNative(const std::filesystem::path& angleDirectory,
                                std::function<void(bool, const std::string&)> onDone) {
  options_.angleDirectory = angleDirectory;
  launch({}, std::move(onDone));
}

void ExportDriver::videoThread(std::function<void(bool, const std::string&)> onDone) {
  core::setThreadName("tso.video");
  core::setThreadPriority(core::ThreadPriority::aboveNormal);
  std::string error;
  const bool ok = start(error);
  // A GL context can be current on one thread at a time, so it is let go here before onDone hears
  // of the end.
  if (const std::shared_ptr<GlContext> context = sharedContext()) context->releaseCurrent();
  {
    std::lock_guard lock(mutex_);
    // The reason given by abort or by a task that threw replaces the loop's own text, but a
    // successful export keeps its result.
    if (!ok && !cancelReason_.empty()) error = cancelReason_;
  }
  // What onDone holds goes with it, before the exit may go on.
  if (const auto done = std::move(onDone)) done(ok, error);
  LiveExports::videoThreadEnded();
}

// Turns exceptions into a recorded failure, since one that left the thread's function would
// terminate the process. By the time a catch runs, the FrameLoop has been destroyed and its
// planner stopped. A plain false from runFrames was already recorded by failExport.
bool ExportDriver::start(std::string& error) {
  try {
    return runFrames(error);
  } catch (const std::exception& failure) {
    error = failure.what();
  } catch (...) {
    error = "the video export failed";
  }
  abandonSink();
  recordEnd(false, error, kStageNone);
  return false;
}

bool ExportDriver::runFrames(std::string& error) { return FrameLoop(*this).run(error); }

void ExportDriver::abandonSink() {
  if (options_.sink) options_.sink->abandon();
}

// Needs the lock held. False means that the deadline passed and the export was ended here; true
// does not promise the condition, because finished_ ends the wait too, so callers test again what
// they need.
bool ExportDriver::waitWithStartDeadline(std::unique_lock<std::mutex>& lock, const std::function<bool()>& condition) {
  while (!condition()) {
    if (attached_ || finished_) {
      changed_.wait(lock, [&] { return condition() || finished_; });
      return true;
    }
    // The attach, the end or the condition may arrive together with the timeout, so they are
    // tested again under the lock before the export is given up.
    if (changed_.wait_until(lock, startDeadline_) == std::cv_status::timeout && !attached_ && !finished_ &&
        !condition()) {
      failUnstarted();
      return false;
    }
  }
  return true;
}

void ExportDriver::failUnstarted() {
  cancelled_ = true;
  finished_ = true;
  ok_ = false;
  failureText_ = "the video worker did not start";
  failureStage_ = kStageWorker;
  // The sink is abandoned with mutex_ held here, so its abandon must not call a driver method that
  // takes that lock.
  abandonSink();
  changed_.notify_all();
}

bool ExportDriver::expireUnstarted() {
  std::lock_guard lock(mutex_);
  if (attached_ || finished_ || std::chrono::steady_clock::now() < startDeadline_) return false;
  failUnstarted();
  return true;
}

bool ExportDriver::pushAudio(const float* samples, std::size_t frames) {
  // Copied before any wait: a producer on the caller's thread runs caller tasks while it waits, and
  // those may change or free the producer's memory (a JavaScript array detached by a sink).
  std::vector<float> block(samples, samples + 2 * frames);
  // Done before the lock is taken, so that cleaning a long block holds up no other thread.
  keepEncodable(block);
  std::unique_lock lock(mutex_);
  // A cancelled or finished export counts as room, so that the wait ends; the test after it then
  // refuses the block. With the default bound of 8, a push passes at 7 queued blocks and waits at
  // 8.
  const auto room = [&] { return cancelled_ || finished_ || audio_.size() < options_.maxQueuedBlocks; };
  // From inside a caller task (a sink's onFrame or onAudio, a background's draw) the push does not
  // wait: the export waits for that very task before it takes more audio, so no room would come,
  // and the block is queued past the bound.
  if (!runningCallerTaskHere()) {
    if (callerThread_ == std::this_thread::get_id()) {
      while (!room()) {
        if (!callerTasks_.empty()) {
          // runCallerTasks takes mutex_ itself, and a task's work may call back into the driver.
          // Room is tested again afterwards, since the tasks may have let the export move on.
          lock.unlock();
          runCallerTasks();
          lock.lock();
          continue;
        }
        changed_.wait(lock);
      }
    } else {
      waitWithStartDeadline(lock, room);
    }
  }
  if (cancelled_ || finished_) return false;
  // The block takes the beat that is set at this moment, after any wait, so setBeat has to come
  // before the push it belongs to.
  audio_.push_back(AudioBlock{currentBeat_, std::move(block)});
  changed_.notify_all();
  return true;
}

void ExportDriver::keepEncodable(std::vector<float>& samples) {
  std::size_t replaced = 0;
  for (float& sample : samples) {
    // Tested before the clamp, since comparisons with a NaN are false and std::clamp would let it
    // through. A sample of 1.7 becomes 1.0, but an infinity becomes 0.
    if (!std::isfinite(sample)) {
      sample = 0.0f;
      ++replaced;
    } else {
      sample = std::clamp(sample, -1.0f, 1.0f);
    }
  }
  if (replaced > 0 && !nonFiniteReported_.exchange(true)) {
    core::log(core::LogLevel::warning,
              "video export: the audio holds samples that are not finite numbers; they are written as silence");
  }
}

bool ExportDriver::pushWouldWaitForever() {
  std::lock_guard lock(mutex_);
  return !launched_ && !cancelled_ && !finished_ && attachedThread_ == std::this_thread::get_id() &&
         audio_.size() >= options_.maxQueuedBlocks;
}

void ExportDriver::setBeat(double beat) {
  std::lock_guard lock(mutex_);
  currentBeat_ = beat;
}

void ExportDriver::endAudio() {
  {
    std::lock_guard lock(mutex_);
    audioEnded_ = true;
  }
  changed_.notify_all();
}

bool ExportDriver::takeAudio(AudioBlock& block, bool& ended, std::string& error) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(options_.audioTimeoutMs > 0 ? options_.audioTimeoutMs : 0);
  // Three outcomes are folded into two: no value is the timeout and gets the text, while false is
  // a cancel and leaves error as it was. A timeout of zero or less takes just what is already
  // there.
  const std::optional<bool> taken = takeAudioBy(block, ended, deadline);
  if (!taken) error = noAudioText();
  return taken.value_or(false);
}

std::optional<bool> ExportDriver::takeAudioBy(AudioBlock& block, bool& ended,
                                              std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_until(lock, until, [&] { return cancelled_ || !audio_.empty() || audioEnded_; })) {
    return std::nullopt;
  }
  // Cancelling wins over queued audio, and queued audio wins over the end: with two blocks left
  // when endAudio is called, two calls return them and the third sets ended. ended is never
  // cleared here, so the caller starts it at false.
  if (cancelled_) return false;
  if (!audio_.empty()) {
    block = std::move(audio_.front());
    audio_.pop_front();
    changed_.notify_all();
    return true;
  }
  ended = true;
  return true;
}

std::string ExportDriver::noAudioText() const {
  // Whole seconds, rounded down: 600000 ms reads "600 s" and 1500 ms reads "1 s".
  return "the engine sent no audio for " + std::to_string(options_.audioTimeoutMs / 1000) + " s";
}

// The wait's own result can be ignored, because failUnstarted has filled in ok_ and failureText_
// by then. Returning does not mean that the video thread has ended: onDone may still run, and
// abort sets finished_ ahead of the frame loop's end.
bool ExportDriver::waitFinished(std::string& error) {
  std::unique_lock lock(mutex_);
  waitWithStartDeadline(lock, [&] { return finished_; });
  error = failureText_;
  return ok_;
}

void ExportDriver::cancel() {
  cancelled_ = true;
  // The lock is what keeps the wake from being lost: a waiter that tested the flag just before it
  // was set holds the mutex until it sleeps, so the notify cannot fall in between.
  std::lock_guard lock(mutex_);
  changed_.notify_all();
}

void ExportDriver::endForExit() {
  cancel();
  std::lock_guard lock(mutex_);
  // Set just when the exiting thread is inside a task's work; callOnCallerThread then stops
  // waiting for a task that will never be marked done.
  if (taskThread_.load() == std::this_thread::get_id()) callerGone_ = true;
  changed_.notify_all();
}

void ExportDriver::abort(const std::string& text) {
  cancelled_ = true;
  // Before launch no frame loop exists to abandon the sink; after it, failExport does so.
  if (!launched_) abandonSink();
  std::lock_guard lock(mutex_);
  if (!finished_) {
    // A running export ends through its frame loop, whose record would otherwise say "cancelled".
    if (cancelReason_.empty()) cancelReason_ = text;
    finished_ = true;
    ok_ = false;
    failureText_ = text;
    if (!launched_) failureStage_ = glFailed_ ? kStageGl : kStageWorker;
  }
  changed_.notify_all();
}

void ExportDriver::markAttached() {
  std::lock_guard lock(mutex_);
  // The first attach names the thread; the later one made by launch does not change it.
  if (!attached_) attachedThread_ = std::this_thread::get_id();
  attached_ = true;
  changed_.notify_all();
}

// Writes over an earlier record. After an abort the frame loop still records its own end, which is
// why failExport first takes over cancelReason_.
void ExportDriver::recordEnd(bool ok, const std::string& text, int stage) {
  std::lock_guard lock(mutex_);
  finished_ = true;
  ok_ = ok;
  failureText_ = text;
  failureStage_ = ok ? kStageNone : stage;
  changed_.notify_all();
}

bool ExportDriver::failExport(std::string& text, int stage) {
  {
    std::lock_guard lock(mutex_);
    if (!cancelReason_.empty()) {
      text = cancelReason_;
      stage = kStageNone;
    }
  }
  if (readback_ != nullptr) {
    if (readback_->failedBeforeFirstFrame()) stage = kStageReadback;
    // The encoder stops before the sink is abandoned, and the end is recorded last. The readback
    // test follows the cancel reason, so a reason keeps its text even where the stage becomes
    // "readback".
    readback_->stopEncoder();
  }
  abandonSink();
  recordEnd(false, text, stage);
  return false;
}

ExportProgress ExportDriver::progress() {
  std::lock_guard lock(mutex_);
  return progress_;
}

void ExportDriver::addToProgress(const std::function<void(ExportProgress&)>& change) {
  std::lock_guard lock(mutex_);
  change(progress_);
}

int ExportDriver::failedStage() {
  std::lock_guard lock(mutex_);
  return finished_ && !ok_ ? failureStage_ : kStageNone;
}

std::string ExportDriver::stageName(int stage) {
  switch (stage) {
    case kStageGl: return "gl";
    case kStageEncoder: return "encoder";
    case kStageWorker: return "worker";
    case kStageReadback: return "readback";
    default: return "";
  }
}

bool ExportDriver::needsJsWorker(const ExportSpec& spec) {
  for (const SettingsRecord& record : spec.settings) {
    if (record.background == "shadertoy" && !spec.assets.shadertoy) return true;
    if (record.background == "animation" && !spec.butterchurnNative) return true;
  }
  return false;
}

void ExportDriver::joinVideoThread() {
  // The video thread may get here itself, through onDone, and a thread that joins itself gets an
  // exception.
  if (videoThread_.joinable() && videoThread_.get_id() != std::this_thread::get_id()) videoThread_.join();
}

bool ExportDriver::callOnCallerThread(std::function<bool()> work, const std::string& what, std::string& error) {
  // Shared with the queue, so the task outlives this call if it gives up first.
  auto task = std::make_shared<CallerTask>();
  task->work = std::move(work);
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    callerTasks_.push_back(task);
    wake = wake_;
  }
  // A producer waiting for room on the caller's thread runs the task itself.
  changed_.notify_all();
  // Called without the lock, so a wake that runs the tasks at once does not deadlock.
  if (wake) wake();
  std::unique_lock lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.stallTimeoutMs);
  while (true) {
    if (task->done) return task->ok;
    // An untaken task may be left behind: cancelled_ is never reset, so runCallerTasks will drop
    // it without running its work.
    if (cancelled_ && !task->taken) return false;
    if (task->taken) {
      if (callerGone_) return false;
      // A taken task has no time limit, because its work uses the waiting function's locals and
      // buffers by reference; returning early would leave it with dangling ones.
      changed_.wait(lock);
      continue;
    }
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && !task->taken && !task->done) {
      error = "the export's worker did not take " + what + " within " + std::to_string(options_.stallTimeoutMs / 1000) +
              " s";
      // Cancelling also makes sure that the task given up here is not run later.
      cancelled_ = true;
      changed_.notify_all();
      return false;
    }
  }
}

void ExportDriver::runCallerTasks() {
  std::unique_lock lock(mutex_);
  while (!callerTasks_.empty()) {
    std::shared_ptr<CallerTask> task = std::move(callerTasks_.front());
    callerTasks_.pop_front();
    if (cancelled_) {
      changed_.notify_all();
      continue;
    }
    task->taken = true;
    lock.unlock();
    std::string text;
    bool ok = false;
    // Marks this thread while the work runs, so a pushAudio made from inside it queues its block
    // without waiting.
    taskThread_ = std::this_thread::get_id();
    try {
      if (!task->work) throw std::bad_function_call();
      ok = task->work();
    } catch (const std::exception& failure) {
      text = failure.what();
    } catch (...) {
      text = "a call on the export's worker failed";
    }
    taskThread_ = std::thread::id();
    lock.lock();
    if (!text.empty()) {
      // An exception cancels the whole export and becomes its reason. Work that just returns false
      // fails its own task and leaves the rest to whoever asked for it.
      cancelReason_ = text;
      cancelled_ = true;
    }
    task->ok = ok;
    task->done = true;
    changed_.notify_all();
  }
}

// The order of blame is a task that was not taken, then the text the work itself wrote, then the
// cancel reason, and "cancelled" if there is none. It returns false so that callers can return it
// directly.
bool ExportDriver::explainFailure(std::string& error, const std::string& callError) {
  if (!callError.empty()) {
    error = callError;
  } else if (error.empty()) {
    std::lock_guard lock(mutex_);
    error = cancelReason_.empty() ? "cancelled" : cancelReason_;
  }
  return false;
}

bool ExportDriver::CallerThreadSink::writeAudio(const float* samples, std::size_t frames, std::string& error) {
  std::string callError;
  // The samples and error are passed by reference, not copied: the video thread stays in this call
  // while the work uses them.
  if (driver_.callOnCallerThread([&] { return inner_.writeAudio(samples, frames, error); }, "the encoder's audio",
                                 callError)) {
    return true;
  }
  return driver_.explainFailure(error, callError);
}

bool ExportDriver::CallerThreadSink::writeVideo(const VideoFrameView& frame, std::string& error) {
  std::string callError;
  if (driver_.callOnCallerThread([&] { return inner_.writeVideo(frame, error); }, "the encoder's frame", callError)) {
    return true;
  }
  return driver_.explainFailure(error, callError);
}

}  // namespace tessaro::audio_engine::video
