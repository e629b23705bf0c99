/*
 * Forwards control queries to a control evaluator, but holds back a clip's stem controls while
 * their audio is not on the device. Single and batch queries apply the same rule: a clip whose
 * audio says nothing about its stems goes straight to the evaluator, otherwise stem controls are
 * checked first. The steadiness query mirrors that rule, so the two must change together. The
 * evaluator is shared, required at construction and not replaced afterwards.
 */
#include "engine/schedule/controls/evaluator_control_source.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "engine/automation/evaluator/control_evaluator.h"
#include "engine/core/math/js_number_conversions.h"
#include "engine/timeline/clips/clip_timeline.h"

namespace tessaro::audio_engine::schedule {

namespace {

constexpr double kSegmentSeconds = 7;

bool isStemControl(std::int32_t control) {
  return (control >= 1008 && control <= 1012) || control == 1016 || control == 1017;
}

// Whether every 7-second stem segment that the clip beat at `beat` reads is on the device.
bool segmentsOnDevice(const timeline::runtime::ClipTimeline& clip, double beat) {
  // Example: a clip starting at beat 8 asked for beat 10.5 gives d = 2.5 and e = 2. If that clip
  // beat plays from 6.9 s for 0.5 s, s is 7.15, and the half-second margins make the range 6.65 to
  // 8.15 s, so segments 0 and 1 are needed.
  const model::Audio& audio = clip.audio();
  const std::vector<std::int32_t>& segments = audio.stemSegmentsOnDevice;
  if (segments.empty()) return false;
  const double d = beat - clip.startBeat;
  const double e = std::floor(d);
  const std::optional<timeline::BeatPlayData> play = clip.getBeat(e, false, timeline::ScratchAudio::clip);
  if (!play || !(play->duration > 0)) return false;
  const double f = play->duration;
  const double s = (d - e) * f + play->time;
  const double from = std::floor(jsmath::max(s - 0.5, 0) / kSegmentSeconds);
  double to = std::floor(jsmath::max(s + f + 0.5, 0) / kSegmentSeconds);
  // Keeps the margin from asking for a segment past the audio's end. The 1e-9 absorbs rounding: 21
  // s of audio ends with segment 2.
  if (audio.duration > 0) to = jsmath::min(to, jsmath::max(std::ceil(audio.duration / kSegmentSeconds - 1e-9) - 1, 0));
  // A read that starts beyond the last segment needs none.
  if (!(from <= to)) return true;
  // More segments than the list holds cannot all be there.
  if (to - from + 1 > static_cast<double>(segments.size())) return false;
  for (double index = from; index <= to; ++index) {
    // The binary search relies on the list being in ascending order.
    if (!std::binary_search(segments.begin(), segments.end(), static_cast<std::int32_t>(index))) return false;
  }
  return true;
}

}  // namespace

EvaluatorControlSource::EvaluatorControlSource(std::shared_ptr<const automation::ControlEvaluator> evaluator)
    : evaluator_(std::move(evaluator)) {
  if (evaluator_ == nullptr) throw std::invalid_argument("an evaluator control source needs an evaluator");
}

double EvaluatorControlSource::value(std::int32_t lane, double beat, std::int32_t control, double fallback,
                                     const timeline::runtime::ClipTimeline* clip) const {
  if (clip != nullptr && isStemControl(control) && clip->audio().stemsOnDevice.has_value()) {
    if (control == 1016 || control == 1017) return fallback;
    if (!*clip->audio().stemsOnDevice && !segmentsOnDevice(*clip, beat)) return fallback;
  }
  return evaluator_->clipValue(lane, beat, control, fallback, clip, automation::LaneClips{});
}

bool EvaluatorControlSource::steadyOnClip(std::int32_t lane, std::int32_t control,
                                         const timeline::runtime::ClipTimeline& clip) const {
  if (isStemControl(control) && clip.audio().stemsOnDevice.has_value()) {
    // The high-quality stems always hold their fallback; the others as the beat's segments allow.
    if (control == 1016 || control == 1017) return true;
    // The answer can differ from beat to beat with the segments read, so the value cannot count as
    // steady.
    if (!*clip.audio().stemsOnDevice) return false;
  }
  return evaluator_->steadyOnClip(lane, control, clip);
}

void EvaluatorControlSource::values(std::int32_t lane, double beat, std::span<const std::int32_t> controls,
                                    std::span<const double> fallbacks, const timeline::runtime::ClipTimeline* clip,
                                    std::span<double> out) const {
  // Stem controls that may hold their fallback go the single way.
  if (clip != nullptr && clip->audio().stemsOnDevice.has_value() &&
      std::any_of(controls.begin(), controls.end(), isStemControl)) {
    // The qualified call runs the base version; an unqualified one would come back here without
    // end.
    ControlSource::values(lane, beat, controls, fallbacks, clip, out);
    return;
  }
  evaluator_->clipValues(lane, beat, controls, fallbacks, clip, automation::LaneClips{}, out);
}

}  // namespace tessaro::audio_engine::schedule
