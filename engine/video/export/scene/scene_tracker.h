#pragma once
// What each frame of an export shows: the settings record that governs it, the track it belongs to,
// the transition from the record before, the fade to black and, for variable-frame-rate exports,
// whether the picture is still and the key that stays the same while it is. Frames are answered in
// order; the tracker keeps the transition running from frame to frame.
#include <cstdint>
#include <optional>
#include <string>

#include "engine/video/model/export_spec.h"
#include "engine/video/model/frame_scene.h"
#include "engine/video/model/planned_frame.h"

namespace tessaro::audio_engine::video {

struct LocatedScene {
  const SettingsRecord* settings = nullptr;
  const TrackEntry* track = nullptr;
  const TrackEntry* beatTrack = nullptr;
};

class SceneTracker {
 public:
  // The longest fade out that ends with the audio when the description gives no duration. Frames
  // wait for the audio after them to learn where it ends, and a longer fade would hold back as much
  // audio: it is drawn over this length instead.
  static constexpr double kLongestFadeOutToTheAudiosEnd = 60;

  // The export description must outlive the tracker.
  explicit SceneTracker(const ExportSpec& spec);

  // The length of the audio, once known, when the description gives no duration: the fade out then
  // ends there.
  void setAudioLength(double seconds) {
    if (!(spec_->durationSeconds > 0)) durationSeconds_ = seconds;
  }
  // Whether a frame needs the audio's length before it can be answered: the description gives no
  // duration but asks for a fade out, and the length is not known yet.
  bool needsAudioLength() const { return !(durationSeconds_ > 0) && fadeOutSeconds_ > 0; }
  // While the length is needed, how much audio after a frame tells that the frame is still before
  // the fade out.
  double audioNeededAfterAFrame() const { return needsAudioLength() ? fadeOutSeconds_ : 0; }

  // Empty when no record governs the frame; only the frame's seconds and beat are read.
  std::optional<FrameScene> sceneFor(const PlannedFrame& frame);
  std::string repeatKey(const PlannedFrame& frame) const;

  LocatedScene locate(double beat) const;
  const SettingsRecord* settingsAtBeat(double beat) const;
  const SettingsRecord* settingsOfTrack(const TrackEntry& track) const;
  const TrackEntry* trackByKey(const std::string& key) const;

  // Records whose link names no track of the mix.
  std::int64_t countUnlinkedSettings() const;
  bool anyFrameHasScene() const;
  // Empty when some frame would have a record to draw; otherwise why none would.
  static std::string describeEmptyVideo(const ExportSpec& spec);
  // 0 to 1, 1 being black: the fade in from the start and, when the duration is known (above 0), the
  // fade out to the end.
  static double fadeAmount(double seconds, double durationSeconds, double fadeInSeconds, double fadeOutSeconds);

 private:
  const TrackEntry* trackAtBeat(double beat) const;
  bool transitionRuns() const { return framesShown_ < transitionFrames_; }
  bool mayRepeat(const SettingsRecord& settings, double beat, double fade) const;

  const ExportSpec* spec_;
  double durationSeconds_;
  double fadeOutSeconds_;
  bool firstFrame_ = true;
  double lastWholeBeat_ = -1e300;
  std::int64_t framesInBeat_ = 0;
  std::int64_t framesInPreviousBeat_ = 0;
  double previousFloorBeat_ = 0;
  const SettingsRecord* currentSettings_ = nullptr;
  const TrackEntry* currentTrack_ = nullptr;
  // The running transition, counted in frames so that no rounding of its milliseconds adds one:
  // its length in frames (a beat's frames times its length in beats), the whole frames it lasts and
  // those shown so far.
  double total_ = 0;
  double lengthFrames_ = 0;
  std::int64_t transitionFrames_ = 0;
  std::int64_t framesShown_ = 0;
  const SettingsRecord* fromSettings_ = nullptr;
  const TrackEntry* fromTrack_ = nullptr;
  std::int32_t transitions_ = 0;
};

}  // namespace tessaro::audio_engine::video
