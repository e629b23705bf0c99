// The live requests of the session's threads: live ops for the render thread, settings for the play
// steps, and the overrides that wait for a control map.
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "engine/automation/evaluator/control_evaluator.h"
#include "engine/engine/engine_impl.h"

namespace tessaro::audio_engine::engine {
namespace {

// Nanoseconds of the steady clock, the clock the play steps also read, so the times stamped here
// can be compared with theirs.
std::int64_t steadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Lanes run from 0 to 63, which leaves -1 free to mean no lane.
bool isLane(std::int32_t lane) { return lane >= 0 && lane <= 63; }

}  // namespace

void Engine::Impl::setChannelMuted(std::int32_t channel, bool muted) {
  if (isLane(channel)) postOp(LiveOp::channelMute(channel, muted));
}

void Engine::Impl::setAutomaticVolume(bool enabled) { postOp(LiveOp::automaticVolume(enabled)); }

// True when nothing is left to wait for: a known name is posted under its number, and a lane out
// of range is ignored. An unknown name gets the queue's answer.
bool Engine::Impl::override(std::int32_t lane, const std::string& name, const std::optional<double>& value) {
  if (!isLane(lane)) return true;
  if (const std::optional<std::int32_t> number = liveControls_.controlNumber(name)) {
    liveControls_.post(lane, *number, value);
    return true;
  }
  return queueOverride(lane, name, value);
}

bool Engine::Impl::queueOverride(std::int32_t lane, const std::string& name, const std::optional<double>& value) {
  return liveControls_.queue(lane, name, value, overridesWait_.load() != 0, steadyNanoseconds());
}

std::optional<std::int32_t> Engine::Impl::controlNumber(const std::string& name) const {
  return liveControls_.controlNumber(name);
}

// Builds the whole map before swapping it in. A play calls this for each new view, and again with
// the old view's evaluator when a failed splice goes back to it.
void Engine::Impl::rebuildControlMap(const automation::ControlEvaluator& evaluator) {
  std::vector<std::pair<std::string, std::int32_t>> controls;
  controls.reserve(evaluator.catalogue().size());
  for (const automation::ControlEntry& entry : evaluator.catalogue()) controls.emplace_back(entry.name, entry.number);
  liveControls_.replaceMap(std::make_shared<const LiveControlMap>(controls));
}

// Dropping all leaves no notes; otherwise each override that is due gets one. `now` must be in
// steady-clock nanoseconds, the clock its queueing time was taken from.
void Engine::Impl::dropOverrides(bool all, std::optional<std::int64_t> now) {
  if (all) {
    liveControls_.dropAll();
    return;
  }
  for (const std::string& name : liveControls_.dropDue(now.value_or(steadyNanoseconds()))) {
    addPlayNote("an override of \"" + name + "\" was dropped: no edit defined the control in time");
  }
}

void Engine::Impl::setMetronome(const MetronomeSettings& settings) {
  // 20 log10 of a negative gain is no level at all; 0 is silence.
  if (settings.volume && !(*settings.volume >= 0.0)) {
    // The negated comparison catches NaN too. Throwing here comes before anything is posted or
    // stored.
    throw std::invalid_argument("the metronome volume must be a number of 0 or more");
  }
  // Gain to decibels: 1 gives 0 dB, 0.5 about -6 dB, and 0 gives minus infinity.
  if (settings.volume) postOp(LiveOp::metronomeLevel(20.0 * std::log10(*settings.volume)));
  liveSettings_.setMetronome(settings);
  notifyLiveChange();
}

void Engine::Impl::setLoop(std::int32_t startBeat, std::int32_t endBeat) {
  liveSettings_.requestLoop({startBeat, endBeat, true});
  notifyLiveChange();
}

void Engine::Impl::clearLoop() {
  liveSettings_.requestLoop({0, 0, false});
  notifyLiveChange();
}

void Engine::Impl::seek(double beat, const SeekOptions& options) {
  liveSettings_.requestSeek({beat, options, steadyNanoseconds()});
  notifyLiveChange();
}

void Engine::Impl::setPreviewMode(const PreviewModeSettings& settings) {
  liveSettings_.setPreviewMode(settings);
  notifyLiveChange();
}

// A lane out of range, such as 64, is stored as -1 and so ends the skip.
void Engine::Impl::skipAutomation(std::int32_t lane) {
  skipLane_.store(isLane(lane) ? lane : -1);
  notifyLiveChange();
}

void Engine::Impl::setStemSolos(StemSolos solos) {
  // Outlives the lock's scope, so that old solos held by nobody else are destroyed after the mutex
  // is released.
  std::shared_ptr<const StemSolos> previous;
  {
    std::lock_guard lock(stemSolosMutex_);
    // Equal solos keep their version; a new one would make the play's edit check build another
    // view.
    if (*stemSolos_ == solos) return;
    previous = std::exchange(stemSolos_, std::make_shared<const StemSolos>(std::move(solos)));
    ++stemSolosVersion_;
  }
  notifyLiveChange();
}

void Engine::Impl::setCoverageState(const StemCoverage::Block& block, bool waitingForStems) {
  std::optional<double> beat;
  // A block without a beat is reported at beat 0, since an empty beat means not blocked.
  if (block.blocked) beat = block.beat.value_or(0);
  setCoverageBlocked(beat);
  setWaitingForStems(waitingForStems);
}

// Both are read under one lock, so the version belongs to the solos returned; the shared pointer
// keeps them alive while a view is built.
std::pair<std::shared_ptr<const StemSolos>, std::uint64_t> Engine::Impl::stemSolos() const {
  std::lock_guard lock(stemSolosMutex_);
  return {stemSolos_, stemSolosVersion_};
}

}  // namespace tessaro::audio_engine::engine
