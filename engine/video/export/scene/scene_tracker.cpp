/*
 * Works out, frame by frame, what an export draws. sceneFor finds the record and the track at the
 * frame's beat through locate, starts a transition when the record's key differs from that of the
 * scene before, and counts the transition's frames in the tracker's own state, so frames must come
 * in order and be asked for once. The lookups and repeatKey leave that state alone. The records
 * and tracks in the answers are pointers into the export description.
 */
#include "engine/video/export/scene/scene_tracker.h"

#include <algorithm>
#include <cmath>

#include "engine/core/math/checked_conversions.h"
#include "engine/core/math/js_number_conversions.h"

namespace tessaro::audio_engine::video {
namespace {

// The whole frames a transition of that many frames lasts. A length written in beats (0.1, 1.1) is
// not exact in binary: within a billionth of a frame of a whole number it is that number.
std::int64_t wholeFramesOf(double frames) {
  // With this margin 33.0000000000001 frames last 33 whole frames rather than 34, while 16.5 still
  // last 17. A negative length gives 0, which means no transition.
  constexpr double kRounding = 1e-9;
  return std::max<std::int64_t>(0, core::saturatingCast<std::int64_t>(std::ceil(frames - kRounding)));
}

}  // namespace

// Without a duration a fade out of 90 s becomes one of 60 s; with a duration it stays 90 s.
SceneTracker::SceneTracker(const ExportSpec& spec)
    : spec_(&spec),
      durationSeconds_(spec.durationSeconds),
      fadeOutSeconds_(spec.durationSeconds > 0 ? spec.fadeOutSeconds
                                               : std::min(spec.fadeOutSeconds, kLongestFadeOutToTheAudiosEnd)) {}

// The entry with the latest start at or before the beat wins, and of two with the same start the
// later in the list. The result is null when no entry has started, or when the chosen entry's key
// names no record: an earlier entry is not tried instead.
const SettingsRecord* SceneTracker::settingsAtBeat(double beat) const {
  const TimelineEntry* chosen = nullptr;
  for (const TimelineEntry& entry : spec_->timeline) {
    // Written as a negated comparison so that a start that is not a number is skipped too.
    if (entry.startBeat < 0 || !(entry.startBeat <= beat)) continue;
    if (chosen == nullptr || entry.startBeat >= chosen->startBeat) chosen = &entry;
  }
  // In canvas mode the beats before the first entry already show that entry's record; of equal
  // starts the first in the list is kept.
  if (chosen == nullptr && spec_->canvasMode) {
    for (const TimelineEntry& entry : spec_->timeline) {
      if (entry.startBeat < 0) continue;
      if (chosen == nullptr || entry.startBeat < chosen->startBeat) chosen = &entry;
    }
  }
  if (chosen == nullptr) return nullptr;
  for (const SettingsRecord& record : spec_->settings) {
    if (record.key == chosen->settingsKey) return &record;
  }
  return nullptr;
}

// A track without a record of its own gets the first record of the description, so the result is
// null just when there are no records.
const SettingsRecord* SceneTracker::settingsOfTrack(const TrackEntry& track) const {
  for (const SettingsRecord& record : spec_->settings) {
    if (record.linkMixRecordKey == track.mixRecordKey) return &record;
  }
  return spec_->settings.empty() ? nullptr : &spec_->settings.front();
}

const TrackEntry* SceneTracker::trackByKey(const std::string& key) const {
  for (const TrackEntry& track : spec_->tracks) {
    if (track.mixRecordKey == key) return &track;
  }
  return nullptr;
}

// Takes the last track in list order that has started, so the list must be sorted by start. The
// beat is rounded down first: a track that starts at 15.5 is not found at 15.9 but from 16 on.
// Before the first start the first track stands in.
const TrackEntry* SceneTracker::trackAtBeat(double beat) const {
  if (spec_->tracks.empty()) return nullptr;
  const double whole = std::floor(beat);
  const TrackEntry* found = nullptr;
  for (const TrackEntry& track : spec_->tracks) {
    if (track.startBeat <= whole) found = &track;
  }
  return found != nullptr ? found : &spec_->tracks.front();
}

LocatedScene SceneTracker::locate(double beat) const {
  LocatedScene located;
  located.beatTrack = trackAtBeat(beat);
  if (located.beatTrack == nullptr) return located;
  located.track = located.beatTrack;
  located.settings = settingsAtBeat(beat);
  // A record linked to another track is drawn with that track's data, while beatTrack stays the
  // track playing at the beat. A link that names no track leaves both the same.
  if (located.settings != nullptr && located.settings->linkMixRecordKey != located.track->mixRecordKey) {
    const TrackEntry* linked = trackByKey(located.settings->linkMixRecordKey);
    located.track = linked != nullptr ? linked : located.beatTrack;
  }
  // With no timeline record the track's own one stands in, but not before startBeatIxInMix: until
  // then settings stays null and sceneFor gives no scene.
  if (located.settings == nullptr && beat >= located.track->startBeatIxInMix) {
    located.settings = settingsOfTrack(*located.track);
  }
  return located;
}

// With a fade in of 2 s, 0.5 s gives 1 - 0.5 / 2 = 0.75. With a duration of 100 s and a fade out
// of 4 s, 99 s gives 1 - 1 / 4 = 0.75. Where the two overlap the darker one wins, and a time past
// the end is clamped to 1.
double SceneTracker::fadeAmount(double seconds, double durationSeconds, double fadeInSeconds, double fadeOutSeconds) {
  if (!std::isfinite(seconds) || seconds < 0) return 0;
  double amount = 0;
  if (std::isfinite(fadeInSeconds) && fadeInSeconds > 0 && seconds < fadeInSeconds) {
    amount = 1 - seconds / fadeInSeconds;
  }
  const bool knownEnd = std::isfinite(durationSeconds) && durationSeconds > 0;
  if (knownEnd && std::isfinite(fadeOutSeconds) && fadeOutSeconds > 0 && fadeOutSeconds > durationSeconds - seconds) {
    amount = std::max(amount, 1 - (durationSeconds - seconds) / fadeOutSeconds);
  }
  return std::clamp(amount, 0.0, 1.0);
}

// A frame may repeat when nothing in it moves: no transition, fade, particles, analyzer, wave line
// or active element, and a background of a still kind. A background name not listed here counts as
// moving; an empty one counts as still.
bool SceneTracker::mayRepeat(const SettingsRecord& settings, double beat, double fade) const {
  if (!spec_->vfr || transitionRuns() || fade > 0) return false;
  const std::string& background = settings.background;
  if (background != "image" && background != "color" && background != "gradient" && background != "album" &&
      !background.empty()) {
    return false;
  }
  if (!settings.spectrumAnalyzerStyle.empty() || settings.showParticles) return false;
  if (settings.videoBassVignette || settings.showWavLine) return false;
  if (spec_->elements) {
    for (const ElementItem& item : spec_->elements->items) {
      if (item.startBeat <= beat && beat < item.startBeat + item.durationBeats) return false;
    }
  }
  return true;
}

std::optional<FrameScene> SceneTracker::sceneFor(const PlannedFrame& frame) {
  const double beat = frame.beat;
  const double whole = std::floor(beat);
  // Counts frames per whole beat. The start value of -1e300 makes the first frame open a new beat,
  // which leaves the previous beat's count at 0.
  if (!(whole == lastWholeBeat_)) {
    lastWholeBeat_ = whole;
    framesInPreviousBeat_ = framesInBeat_;
    framesInBeat_ = 1;
  } else {
    ++framesInBeat_;
  }
  const bool first = firstFrame_;
  firstFrame_ = false;

  const LocatedScene located = locate(beat);
  if (located.settings == nullptr) return std::nullopt;
  const SettingsRecord& settings = *located.settings;

  // Updated only by frames that have a record, so after a gap of more than two beats without one
  // the next record appears with no transition.
  const double previous = previousFloorBeat_;
  previousFloorBeat_ = whole;
  const double fps = spec_->encoder.fps;
  if (std::fabs(previous - whole) <= 2 && !settings.transitionStyle.empty() && currentSettings_ != nullptr &&
      currentSettings_->key != settings.key) {
    // A beat without frames counts as 500 ms.
    const double beatFrames = framesInPreviousBeat_ > 0 ? static_cast<double>(framesInPreviousBeat_) : fps / 2;
    // With 15 frames in the beat before, 30 fps and a length of 2 beats, total_ is 15 / 30 * 1000
    // * 2 = 1000 ms and lengthFrames_ is 30. A change during a running transition restarts the
    // count from the record shown last.
    total_ = beatFrames / fps * 1000 * settings.transitionLength;
    lengthFrames_ = beatFrames * settings.transitionLength;
    transitionFrames_ = wholeFramesOf(lengthFrames_);
    framesShown_ = 0;
    ++transitions_;
    // Must be read before currentTrack_ and currentSettings_ are overwritten below, as they still
    // hold the scene of the frame before.
    fromTrack_ = currentTrack_;
    fromSettings_ = currentSettings_;
  }

  FrameScene scene;
  const bool running = transitionRuns();
  if (running && fromSettings_ != nullptr && fromTrack_ != nullptr) {
    SceneState outgoing;
    outgoing.settings = fromSettings_;
    if (fromTrack_->mixRecordKey == fromSettings_->linkMixRecordKey) {
      outgoing.track = fromTrack_;
    } else {
      const TrackEntry* linked = trackByKey(fromSettings_->linkMixRecordKey);
      outgoing.track = linked != nullptr ? linked : fromTrack_;
    }
    outgoing.beatTrack = fromTrack_;
    outgoing.outgoing = true;
    outgoing.first = false;
    scene.outgoingSide = outgoing;
    scene.outgoingParticles = fromSettings_->showParticles;
  }
  currentTrack_ = located.track;
  currentSettings_ = &settings;

  scene.current.settings = &settings;
  scene.current.track = located.track;
  scene.current.beatTrack = running ? located.beatTrack : located.track;
  scene.current.outgoing = false;
  scene.current.first = first;
  scene.animated = !settings.spectrumAnalyzerStyle.empty() || settings.showParticles || settings.videoBassVignette;
  scene.bassVignette = settings.videoBassVignette;

  if (running) {
    // A transition that runs has a length above 0, so the division holds. Over 30 frames and 1000
    // ms, the first frame goes from 1000 ms left to 966.7. The last frame is set to progress 1,
    // because a length of 16.5 frames would otherwise end at 17 / 16.5.
    const double before = total_ * (1 - static_cast<double>(framesShown_) / lengthFrames_);
    ++framesShown_;
    const double progress = transitionRuns() ? static_cast<double>(framesShown_) / lengthFrames_ : 1;
    if (scene.outgoingSide) {
      scene.transitionStyle = settings.transitionStyle;
      scene.remainingBeforeMs = before;
      scene.remainingMs = std::max(0.0, total_ * (1 - progress));
      scene.totalMs = total_;
      scene.transitionProgress = progress;
      scene.transitionIndex = transitions_;
    }
  }
  // The scene above already has its own copy of these pointers, so the last frame of the
  // transition keeps its outgoing side.
  if (!transitionRuns()) {
    fromSettings_ = nullptr;
    fromTrack_ = nullptr;
  }

  scene.fade = fadeAmount(frame.seconds, durationSeconds_, spec_->fadeInSeconds, fadeOutSeconds_);
  scene.track = scene.current.track;
  scene.beatTrack = scene.current.beatTrack;
  // Asked after the frame was counted, so a transition's last frame, at progress 1, no longer
  // counts as running.
  scene.mayRepeat = mayRepeat(settings, beat, scene.fade);
  if (spec_->vfr) scene.repeatKey = repeatKey(frame);
  return scene;
}

std::string SceneTracker::repeatKey(const PlannedFrame& frame) const {
  const TrackEntry* track = trackAtBeat(frame.beat);
  const SettingsRecord* settings = settingsAtBeat(frame.beat);
  if (settings == nullptr && track != nullptr) settings = settingsOfTrack(*track);
  const double fade = fadeAmount(frame.seconds, durationSeconds_, spec_->fadeInSeconds, fadeOutSeconds_);
  // Fades that round to the same of 256 levels share a key: 0.25 gives 63.75, so level 64.
  const auto level = core::saturatingCast<std::int32_t>(jsmath::round(fade * 255));
  std::string key = (settings != nullptr ? settings->key : std::string("none")) + "|" +
                    (track != nullptr ? track->mixRecordKey : std::string()) + "|" + spec_->globalText + "|" +
                    std::to_string(level);
  // An element item that starts or ends changes the picture: the items active at the beat are part
  // of the key, so that no held still frame stands in for them.
  if (spec_->elements) {
    const std::vector<ElementItem>& items = spec_->elements->items;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i].startBeat <= frame.beat && frame.beat < items[i].startBeat + items[i].durationBeats) {
        key += "|" + std::to_string(i);
      }
    }
  }
  return key;
}

std::int64_t SceneTracker::countUnlinkedSettings() const {
  std::int64_t unlinked = 0;
  for (const SettingsRecord& record : spec_->settings) {
    if (trackByKey(record.linkMixRecordKey) == nullptr) ++unlinked;
  }
  return unlinked;
}

bool SceneTracker::anyFrameHasScene() const {
  std::vector<double> candidates;
  for (const TimelineEntry& entry : spec_->timeline) candidates.push_back(entry.startBeat);
  for (const TrackEntry& track : spec_->tracks) {
    candidates.push_back(track.startBeat);
    candidates.push_back(track.startBeatIxInMix);
  }
  for (const double candidate : candidates) {
    // trackAtBeat rounds beats down, so a track starting at 15.5 is first found at 16; the
    // rounded-up beat is tried for that case.
    for (const double beat : {candidate, std::ceil(candidate)}) {
      if (std::isfinite(beat) && beat >= 0 && locate(beat).settings != nullptr) return true;
    }
  }
  return false;
}

std::string SceneTracker::describeEmptyVideo(const ExportSpec& spec) {
  if (SceneTracker(spec).anyFrameHasScene()) return "";
  return "no frame of the video would have a record to draw (" + std::to_string(spec.timeline.size()) +
         " timeline entries, " + std::to_string(spec.settings.size()) + " records, " +
         std::to_string(spec.tracks.size()) + " tracks)";
}

}  // namespace tessaro::audio_engine::video
