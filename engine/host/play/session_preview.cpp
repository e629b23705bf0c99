// Preview playback: one track auditioned apart from the mix through the preview voice and the device
// output, its load, play, pause, skip and unload, and "tso.preview", which follows the voice on the
// device and tells the application its state and position.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

#include "engine/core/system/exception_text.h"
#include "engine/core/threads/thread_names.h"
#include "engine/engine/device/device_output.h"
#include "engine/engine/preview/preview_voice.h"
#include "engine/host/session/session.h"

namespace tessaro::audio_engine::host {
namespace {

// Converts between seconds and the voice's frames in both directions, and is the sample rate the
// application is told.
constexpr double kVoiceRate = 44100.0;
constexpr std::size_t kVoiceRingBlocks = 6;
constexpr auto kPlayingPoll = std::chrono::milliseconds(10);
// Longer than the poll, so that starts and ends are noticed within about 10 ms while position
// events stay at least 50 ms apart.
constexpr auto kPositionInterval = std::chrono::milliseconds(50);
constexpr const char* kNoDevice = "the preview plays on an audio device, and there is none";

// A fraction of the whole track, not of the region: 50 s of 200 s is 0.25 wherever the region
// lies. Before the load tells the duration, the region's start stands in.
double progressOf(const PreviewTrack& track, double seconds) {
  return track.duration > 0.0 ? seconds / track.duration : track.start;
}

// A heard position within the region: the last block is padded with silence past the region's end,
// which is never reported as heard.
double heardWithin(const PreviewTrack& track, double seconds) {
  // The lower side matters too, since subtracting the device's latency can give a time before the
  // region. The inner max keeps the bounds in order, which `std::clamp` requires.
  return std::clamp(seconds, track.regionStart(), std::max(track.regionEnd(), track.regionStart()));
}

double hostTimeMs() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double, std::milli>(now).count();
}

}  // namespace

// Must run before the device's preview source is built, because that source captures the raw
// pointer. The voice may not be replaced while the device can still pull from it.
void Session::makePreviewVoice() {
  previewVoice_ = std::make_unique<engine::PreviewVoice>(
      [this](const engine::PreviewEvent& event) { onPreviewLoaded(event); }, kVoiceRingBlocks);
}

void Session::startPreviewThread() {
  previewThread_ = std::thread([this] {
    core::setThreadName("tso.preview");
    previewLoop();
  });
}

void Session::stopPreviewThread() {
  {
    // Setting the flag under the mutex means the loop cannot miss it between its test and its
    // wait. The join comes after the release, as the thread needs the mutex to leave its wait.
    std::lock_guard lock(previewMutex_);
    previewStop_ = true;
  }
  previewCondition_.notify_all();
  if (previewThread_.joinable()) previewThread_.join();
}

// Takes the preview mutex, so it must not be called with the idle mutex held: `startPreviewVoice`
// runs under the preview mutex and takes the idle one through `wakeDevice`, and the opposite order
// could deadlock.
bool Session::previewKeepsDeviceAwake() {
  if (!previewVoice_) return false;
  std::lock_guard lock(previewMutex_);
  if (!previewTrack_) return false;
  return previewTrack_->state == PreviewState::playing ||
         (previewTrack_->state == PreviewState::loading && previewTrack_->autoplay);
}

// `loadPreview` uses the voice and the device without testing them, so a request has to pass here
// first.
bool Session::checkPreview(const std::string& kind) {
  if (previewVoice_) return true;
  sendError("unsupported", kNoDevice, kind);
  return false;
}

// The caller holds the preview mutex. Duration, sample count and rate appear only after a load has
// succeeded; without a track the event carries the defaults 0 to 1.
nlohmann::json Session::previewState(const char* state, const char* reason) {
  nlohmann::json event = {{"type", "previewState"}, {"state", state}, {"start", 0}, {"end", 1}, {"seconds", 0},
                          {"progress", 0}};
  if (previewTrack_) {
    const PreviewTrack& track = *previewTrack_;
    const double seconds = track.seconds.load();
    event["path"] = track.path;
    event["start"] = track.start;
    event["end"] = track.end;
    event["seconds"] = seconds;
    event["progress"] = progressOf(track, seconds);
    if (track.loaded) {
      event["duration"] = track.duration;
      event["totalSamples"] = track.totalSamples;
      event["sampleRate"] = static_cast<std::int32_t>(kVoiceRate);
    }
    if (track.state == PreviewState::failed) event["error"] = track.error;
  }
  if (reason != nullptr) event["reason"] = reason;
  return event;
}

void Session::loadPreview(const PreviewLoad& request) {
  if (request.play && livePlay_.load()) stopPlay();
  std::lock_guard lock(previewMutex_);
  if (previewTrack_ && previewTrack_->state == PreviewState::playing) deviceOutput_->clearAwaited();
  // Replaces any earlier track with a fresh one in the loading state, so no position, error or
  // voice id carries over.
  PreviewTrack& track = previewTrack_.emplace();
  track.path = request.path;
  track.start = std::clamp(request.start, 0.0, 1.0);
  // Uses the clamped start as the lower bound, so the region is never reversed: start 0.7 with end
  // 0.4 becomes the empty region 0.7 to 0.7.
  track.end = std::clamp(request.end, track.start, 1.0);
  track.autoplay = request.play;
  track.at = request.at;
  // The id is stored while the mutex is held, and `onPreviewLoaded` waits for that mutex, so even
  // a very quick load finds its id in place.
  track.loadId = previewVoice_->load(request.path);
  sendEvent(previewState("loading", nullptr), {});
}

void Session::onPreviewLoaded(const engine::PreviewEvent& event) {
  // The voice's thread: nothing may leave this call.
  try {
    std::lock_guard lock(previewMutex_);
    // A result for a track that has since been replaced or unloaded carries an old id and is
    // dropped.
    if (previewStop_ || !previewTrack_ || previewTrack_->loadId != event.id) return;
    PreviewTrack& track = *previewTrack_;
    if (event.kind != 0) {
      if (track.state == PreviewState::playing) deviceOutput_->clearAwaited();
      track.state = PreviewState::failed;
      track.error = event.message;
      sendEvent(previewState("failed", nullptr), {});
      return;
    }
    track.loaded = true;
    track.duration = event.duration;
    track.totalSamples = event.frames;
    track.position = track.regionStart();
    track.seconds.store(track.position);
    if (track.autoplay) {
      // With a region from 40 s to 90 s the default is 10 s into it, so the play starts at 50 s.
      // "playing" is not sent here but once the device has reached the voice.
      startPreviewVoice(track.at.value_or(0.2 * (track.regionEnd() - track.regionStart())));
      return;
    }
    track.state = PreviewState::paused;
    sendEvent(previewState("paused", "request"), {});
  } catch (...) {
    reportInternal("previewLoad", core::exceptionText(std::current_exception()));
  }
}

void Session::playPreview(std::optional<double> at) {
  {
    // A first look, so that a request with no effect does not stop the live play. The mutex is
    // released for `stopPlay`, and the track may change meanwhile, hence the second check below.
    std::lock_guard lock(previewMutex_);
    if (!previewTrack_ || previewTrack_->state == PreviewState::failed) return;
    if (previewTrack_->state == PreviewState::playing && !at) return;
  }
  if (livePlay_.load()) stopPlay();
  std::lock_guard lock(previewMutex_);
  if (!previewTrack_ || previewTrack_->state == PreviewState::failed) return;
  if (previewTrack_->loaded) {
    startPreviewVoice(at);
    return;
  }
  // Not loaded yet: the wish is kept and `onPreviewLoaded` starts the voice.
  previewTrack_->autoplay = true;
  previewTrack_->at = at;
}

// Needs the preview mutex and a loaded track. `at` counts from the region's start, while the
// stored position counts from the track's start.
void Session::startPreviewVoice(std::optional<double> at) {
  PreviewTrack& track = *previewTrack_;
  double from = at ? track.regionStart() + std::max(*at, 0.0) : track.position;
  // A start at or past the end wraps to the region's start: in a region of 20 s to 60 s, `at` 45
  // gives 65 and so 20. The negated test catches NaN as well.
  if (!(from < track.regionEnd())) from = track.regionStart();
  wakeDevice();
  track.voiceId = previewVoice_->start(static_cast<std::int64_t>(std::llround(from * kVoiceRate)),
                                       static_cast<std::int64_t>(track.regionEnd() * kVoiceRate));
  deviceOutput_->awaitPreview(track.voiceId);
  track.state = PreviewState::playing;
  track.announced = false;
  track.position = from;
  track.seconds.store(from);
  // Wakes the preview thread from its untimed wait; without this it would sleep on and neither
  // "playing" nor positions would be sent.
  previewCondition_.notify_all();
}

void Session::pausePreview(const char* reason) {
  if (!previewTrack_) return;
  PreviewTrack& track = *previewTrack_;
  // There is nothing to pause yet. Dropping the autoplay makes the finished load end in "paused",
  // which is the event the application gets.
  if (track.state == PreviewState::loading) {
    track.autoplay = false;
    return;
  }
  if (track.state != PreviewState::playing) return;
  const engine::DeviceStatus status = deviceOutput_->status();
  // Only a status of this very voice tells a position. If the device has not reached it yet, the
  // position set at the start is kept.
  if (status.preview != 0 && status.anchorId == track.voiceId && status.playing != 0) {
    track.position = heardWithin(track, status.meta.time + status.position / kVoiceRate);
  }
  deviceOutput_->clearAwaited();
  previewVoice_->pause();
  track.state = PreviewState::paused;
  track.seconds.store(track.position);
  sendEvent(previewState("paused", reason), {});
}

void Session::skipPreview(double progress) {
  std::optional<double> at;
  {
    std::lock_guard lock(previewMutex_);
    if (!previewTrack_ || !previewTrack_->loaded) return;
    const PreviewTrack& track = *previewTrack_;
    const double p = std::clamp(progress, track.start, track.end);
    // Also covers an empty region, which would make the divisor below zero.
    if (!(p < track.end)) return;
    // From a fraction of the track to seconds into the region: with 200 s, a region of 0.25 to
    // 0.75 and progress 0.5, this is 100 * (0.25 / 0.5) = 50, so the play starts at 100 s.
    at = (track.regionEnd() - track.regionStart()) * ((p - track.start) / (track.end - track.start));
  }
  playPreview(at);
}

void Session::unloadPreview() {
  std::lock_guard lock(previewMutex_);
  if (!previewTrack_) return;
  if (previewTrack_->state == PreviewState::playing) deviceOutput_->clearAwaited();
  previewVoice_->unload();
  // Built before the reset, so that the event can still name the track's path.
  sendEvent(previewState("unloaded", nullptr), {});
  previewTrack_.reset();
}

void Session::previewLoop() {
  std::unique_lock lock(previewMutex_);
  while (!previewStop_) {
    if (previewTrack_ && previewTrack_->state == PreviewState::playing) {
      // The device does not notify this condition, so its progress has to be polled while a track
      // plays.
      previewCondition_.wait_for(lock, kPlayingPoll);
    } else {
      previewCondition_.wait(lock);
    }
    if (previewStop_) return;
    // Nothing may end this thread: a failed event costs that event only.
    try {
      followPreview();
    } catch (...) {
      reportInternal("preview", core::exceptionText(std::current_exception()));
    }
  }
}

void Session::followPreview() {
  if (!previewTrack_ || previewTrack_->state != PreviewState::playing) return;
  PreviewTrack& track = *previewTrack_;
  const engine::DeviceStatus status = deviceOutput_->status();
  if (status.preview == 0 || status.anchorId != track.voiceId) return;
  if (status.ended != 0) {
    deviceOutput_->clearAwaited();
    previewVoice_->pause();
    track.state = PreviewState::paused;
    track.position = track.regionStart();
    track.seconds.store(track.position);
    sendEvent(previewState("paused", "ended"), {});
    return;
  }
  if (status.playing == 0) return;
  // Sound handed to the device is heard only after its latency: block time 30 s, 4410 frames into
  // it and 0.05 s of latency give 30.05 s.
  track.seconds.store(heardWithin(track, status.meta.time + status.position / kVoiceRate - deviceLatency()));
  const auto now = std::chrono::steady_clock::now();
  if (track.announced && now - track.lastPositionEvent < kPositionInterval) return;
  if (!track.announced) {
    track.announced = true;
    sendEvent(previewState("playing", nullptr), {});
  }
  track.lastPositionEvent = now;
  const double seconds = track.seconds.load();
  sendEvent({{"type", "previewPosition"},
             {"seconds", seconds},
             {"progress", progressOf(track, seconds)},
             {"hostTime", hostTimeMs()}},
            {});
}

}  // namespace tessaro::audio_engine::host
