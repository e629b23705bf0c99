// Play control: the stop with its timing, the end and failure of a play, the retirement of a
// play's session on the message thread, and the building of a play's synth session.
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "engine/core/threads/cancelled.h"
#include "engine/engine/engine_impl.h"
#include "engine/engine/play/stop_texts.h"
#include "engine/export/synth/synth_session.h"
#include "engine/effects/fxrack_host.h"
#include "engine/model/project/project.h"
#include "engine/schedule/controls/control_updates.h"
#include "engine/schedule/export_schedule.h"

namespace tessaro::audio_engine::engine {
namespace {

std::int64_t nowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double secondsBetween(std::int64_t from, std::int64_t to) { return static_cast<double>(to - from) / 1e9; }

}  // namespace

// Restarts the phase's clock along with the phase, so that stopWaitNote can tell the time spent in
// this phase from the time since the stop began.
void Engine::Impl::setStopPhase(std::int32_t phase) {
  stopPhase_.store(phase);
  phaseStart_.store(nowNanoseconds());
}

void Engine::Impl::requestStop() {
  // The stop is marked in the step that numbers it: a play request that passed its check before has
  // done its own stop of what played and keeps the mark until this stop lands, and one that checks
  // after it does not start. (Marked apart, a play request's own stop could clear the mark before
  // the check let the play start, and an export asked for next would refuse the play as unstopped.)
  interrupt([this](std::uint64_t) { stopPlay(); },
            [this] {
              const std::int64_t now = nowNanoseconds();
              // Zero means that no stop is pending. Only the first request stores its time: with
              // requests at 10 s and 12 s before stopPlay runs, the stop is measured from 10 s.
              std::int64_t none = 0;
              stopRequestTime_.compare_exchange_strong(none, now);
              // Only an idle phase (-1) becomes 0, so a stop already under way keeps its phase and
              // its start time.
              std::int32_t idle = -1;
              if (stopPhase_.compare_exchange_strong(idle, 0)) {
                stopStart_.store(now);
                phaseStart_.store(now);
              }
            });
}

// Runs the stop in a fixed order: the render thread acknowledges, the session is retired, and only
// then are the rings drained and the play marked inactive. Without an active play it just clears
// the stop's marks and flushes the output.
void Engine::Impl::stopPlay() {
  setLateStretches(0);
  std::int64_t requested = stopRequestTime_.exchange(0);
  // A stop that no requestStop announced, such as the one a play request makes first, counts from
  // here.
  if (requested == 0) requested = nowNanoseconds();
  if (!livePlayActive()) {
    messageThreadWait_.store(0.0);
    stopPhase_.store(-1);
    resetOutputPosition();
    return;
  }
  StopTimes times;
  const std::int64_t started = nowNanoseconds();
  const double waited = secondsBetween(requested, started);
  // Splits the time before the stop began. With 2.5 s since the request and 2.0 s of recorded
  // message thread wait, 2.0 s go to the message thread and 0.5 s to the control thread; the
  // minimum keeps the latter from going negative.
  times.messageThread = std::min(messageThreadWait_.load(), waited);
  times.controlThread = waited - times.messageThread;
  messageThreadWait_.store(0.0);
  stopStart_.store(requested);
  setStopPhase(1);
  const std::uint64_t generation = nextGeneration();
  postRender(detail::StopRender{generation});
  // The session must not be torn down before the render thread has acknowledged this generation.
  awaitRenderGeneration(generation);
  times.renderThread = secondsBetween(started, nowNanoseconds());
  retire(&times);
  drainReturnRings();
  resetOutputPosition();
  livePlayActive_.store(0);
  overridesWait_.store(0);
  advanceContinuityEpoch();
  wakeRender();
  setTiming(TimingRecord{{times.total, times.controlThread, times.renderThread, times.messageThread, times.teardown},
                         false});
  // A failure stays visible after the stop; any other state becomes idle.
  if (playState() != kPlayFailed) setPlayState(kPlayIdle);
  stopPhase_.store(-1);
  times.total = secondsBetween(requested, nowNanoseconds());
  if (times.total >= 1.0) {
    addPlayNote(stopNote(times));
    if (options_.events != nullptr) options_.events->slowStop(times);
  }
}

void Engine::Impl::resetOutputPosition() {
  // The render has ended, so the ring has no producer now: the device's next pull skips what the
  // stopped play left queued, and the next play's first block is the first one heard.
  outputRing_.flush(false);
}

// Ends a play that ran out, in the same order as stopPlay but without stop timing. The output ring
// is not flushed, so blocks still queued there are left for the device.
void Engine::Impl::endPlay() {
  const std::uint64_t generation = nextGeneration();
  postRender(detail::EndLive{generation});
  awaitRenderGeneration(generation);
  retire(nullptr);
  drainReturnRings();
  livePlayActive_.store(0);
  overridesWait_.store(0);
  wakeRender();
  setPlayState(kPlayEnded);
}

// Marks the failure after the stop, since stopPlay would otherwise leave the state idle. Both run
// in one interrupting request.
void Engine::Impl::failPlay(const std::string& text) {
  interrupt([this, text](std::uint64_t) {
    stopPlay();
    markFailed(text);
  });
}

void Engine::Impl::markFailed(const std::string& text) {
  addPlayNote(text);
  setPlayState(kPlayFailed);
}

// Takes the session out under the lock, so a second call finds nothing and returns. The session is
// destroyed on the message thread in both modes; only the 'render' mode waits for it and fills in
// the times.
void Engine::Impl::retire(StopTimes* times) {
  std::unique_ptr<exporter::SynthSession> play;
  {
    std::lock_guard<std::mutex> lock(retireMutex_);
    play = std::move(currentPlay_);
  }
  if (!play) return;
  if (options_.messageThread == kMessageThreadCaller) {
    // The application's thread may be the one waiting for this stop: hand the play over and go on.
    auto holder = std::make_shared<std::unique_ptr<exporter::SynthSession>>(std::move(play));
    postToMessageThread([this, holder] {
      // The session goes first, as it may still point at the live host whose use ends next.
      holder->reset();
      endLiveHostUse();
    });
    return;
  }
  if (times != nullptr) setStopPhase(2);
  const std::int64_t posted = nowNanoseconds();
  std::int64_t started = posted;
  // The lambda may refer to locals because this call returns only once it has run. Posted at 5.0
  // s, started at 5.3 s and finished at 5.9 s gives 0.3 s more of message thread wait and 0.6 s of
  // teardown.
  runOnMessageThread(
      [&] {
        started = nowNanoseconds();
        if (times != nullptr) setStopPhase(3);
        play.reset();
        endLiveHostUse();
      },
      false);
  if (times != nullptr) {
    times->messageThread += secondsBetween(posted, started);
    times->teardown = secondsBetween(started, nowNanoseconds());
  }
}

void Engine::Impl::awaitRenderGeneration(std::uint64_t generation) {
  // A wake may bring a generation that is still too low, so the value is checked again: waiting
  // for 7, a change from 5 to 6 waits once more. A higher one also satisfies the wait.
  for (std::uint64_t seen = renderAcknowledged_.load(); seen < generation; seen = renderAcknowledged_.load()) {
    renderAcknowledged_.wait(seen);
  }
}

void Engine::Impl::acknowledge(std::uint64_t generation) {
  // Raises the value but never lowers it: acknowledging 7 after 8 stores nothing. A failed
  // exchange reloads seen, so the comparison is repeated with the current value.
  std::uint64_t seen = renderAcknowledged_.load();
  while (seen < generation && !renderAcknowledged_.compare_exchange_weak(seen, generation)) {
  }
  renderAcknowledged_.notify_all();
}

void Engine::Impl::setTiming(const TimingRecord& record) {
  std::lock_guard<std::mutex> lock(timingMutex_);
  timing_ = record;
}

TimingRecord Engine::Impl::lastTiming() const {
  std::lock_guard<std::mutex> lock(timingMutex_);
  return timing_;
}

std::string Engine::Impl::stopWaitNote() const {
  const std::int32_t phase = stopPhase_.load();
  if (phase == -1) return {};
  const std::int64_t now = nowNanoseconds();
  return stopWaitText(secondsBetween(stopStart_.load(), now), secondsBetween(phaseStart_.load(), now), phase);
}

// Builds and begins the session on the message thread, then reports notes and failures from the
// calling thread. The wait is interruptible, so core::Cancelled can come out of here, as can
// whatever the set-up throws.
std::unique_ptr<exporter::SynthSession> Engine::Impl::makeSession(const std::shared_ptr<const model::Project>& project,
                                                                  const automation::ControlEvaluator& evaluator,
                                                                  const PlayOptions& options) {
  const bool useLiveHost = options.mode == 0 && options_.effects.has_value();
  exporter::SynthSessionOptions sessionOptions;
  sessionOptions.effects = effectsOptions();
  sessionOptions.threads = options_.threads;
  sessionOptions.automaticVolume = options.automaticVolume;
  sessionOptions.pipelineEffects = options.mode == 1;
  sessionOptions.forceEffectsJobs = false;
  sessionOptions.fastEq = options.fast;
  if (useLiveHost) {
    resetEffectsFailures();
    sessionOptions.onEffectsError = [this](const std::string& text) { noteEffectsFailure(text); };
    sessionOptions.beforeEffectsCall = options_.live.beforeEffectsCall;
  }
  std::vector<std::string> notes;
  std::vector<exporter::MultiEffectFailure> multiEffectFailures;
  std::vector<exporter::PluginLoadFailure> pluginFailures;
  std::unique_ptr<exporter::SynthSession> session;
  runOnMessageThread(
      [&] {
        if (useLiveHost) {
          if (exportRunning()) throw std::runtime_error("an export is running: wait for it, or cancel it");
          // The live effects are set up before the host pointer is read, because the set-up may
          // leave a different host or none. The session is then told not to prepare effects
          // itself.
          pluginFailures = setUpLiveEffects(project, notes, multiEffectFailures);
          sessionOptions.host = liveHost_.get();
          sessionOptions.prepareEffects = false;
        }
        auto made = std::make_unique<exporter::SynthSession>(*project, evaluator, sessionOptions, notes);
        if (useLiveHost && liveHost_) {
          liveHost_->setSnapshotPinning(true);
          liveHostLent_.store(1);
        }
        made->begin(*project, [](std::vector<float>, const synth::RecordMetaData&) {}, options.mode == 1);
        // Handed out only after begin succeeded; if begin throws, the unfinished session is
        // destroyed here, on the message thread.
        session = std::move(made);
      },
      true);
  session->live = options.mode == 0;
  for (const std::string& note : notes) addPlayNote(note);
  for (const exporter::MultiEffectFailure& failure : multiEffectFailures) reportMultiEffectFailure(failure);
  if (options_.events != nullptr) {
    const std::vector<exporter::PluginLoadFailure>& sessionFailures = session->pluginResults();
    // Joins the failures of the live set-up with the session's own, so that listeners get one
    // event for each entry of both.
    pluginFailures.insert(pluginFailures.end(), sessionFailures.begin(), sessionFailures.end());
    for (const exporter::PluginLoadFailure& failure : pluginFailures) {
      options_.events->pluginLoadFailed(failure.lane, failure.pluginId, failure.error);
    }
  }
  return session;
}

}  // namespace tessaro::audio_engine::engine

namespace tessaro::audio_engine::engine {

// Posts one beat's notes and control updates in the order the render thread must take them, then
// lets the effects host handle its events.
void Engine::Impl::postBeat(schedule::ExportSchedule& schedule, schedule::ControlUpdates& updates,
                            std::uint64_t beat, effects::FxrackHost* host, double fromSeconds, std::int32_t tag,
                            double notBeforeSeconds) {
  updates.update(beat, beat);
  const schedule::BeatPlan& plan = schedule.beats[beat];
  std::uint64_t next = plan.firstNote;
  // Keeps its place in next between calls, so no note is posted twice; the end is clamped to the
  // schedule's size.
  const auto postNotesUpTo = [&](std::uint64_t end) {
    for (end = std::min<std::uint64_t>(end, schedule.notes.size()); next < end; ++next) {
      const schedule::ScheduledNote& note = schedule.notes[next];
      // Skips notes whose release is already over. With a release at 4.0 s lasting 0.5 s, a start
      // from 4.5 s drops the note, while 4.4 s still posts it with its original start time.
      if (fromSeconds >= note.releaseAt + note.releaseLength) continue;
      if (note.start < notBeforeSeconds) continue;
      detail::Note command;
      command.time = note.start;
      command.note = exporter::synthNote(note);
      command.releaseTime = note.releaseAt;
      command.releaseLength = note.releaseLength;
      command.slot = tag;
      postRender(std::move(command));
    }
  };
  for (const schedule::LaneStep& step : plan.laneSteps) {
    // noteIndex counts from the beat's first note. With firstNote 40, six notes and steps at 2 and
    // 5, the order is notes 40 and 41, step, 42 to 44, step, then 45 from the call after the loop.
    postNotesUpTo(plan.firstNote + step.noteIndex);
    if (step.blockCount > 0) postRender(detail::ControlUpdate{exporter::synthControlUpdate(step)});
  }
  postNotesUpTo(plan.firstNote + plan.noteCount);
  if (host != nullptr) {
    runOnMessageThread(
        [this, host] {
          host->pumpEvents();
          if (!closing() && options_.effects && options_.effects->pumpMessages) options_.effects->pumpMessages();
        },
        false);
  }
}

}  // namespace tessaro::audio_engine::engine
