/*
 * Reduces a timeline clip to the beats and the level lookup that stem planning needs.
 */
#include "engine/schedule/stems_clip.h"

#include "engine/schedule/control_source.h"
#include "engine/schedule/stretch_segments.h"
#include "engine/timeline/clip_timeline.h"

namespace tessaro::audio_engine::schedule::detail {

StemsClip stemsClip(const timeline::runtime::ClipTimeline& clip, const ControlSource& controls) {
  StemsClip view;
  view.lane = clip.lane;
  view.startBeat = clip.startBeat;
  view.offBeatOffset = clip.offBeatOffset();
  view.beginBeat = clip.startBeat - clip.leadIn();
  view.lengthBeats = clip.lengthInBeats();
  view.typedJingle = isTypedJingle(clip);
  // Holds the clip and the controls by reference, so both must outlive the view and its copies.
  // The fallback of -1 is a level that stretch planning counts as off.
  view.value = [&clip, &controls, lane = clip.lane](double beat, std::int32_t control) {
    return controls.value(lane, beat, control, -1.0, &clip);
  };
  return view;
}

}  // namespace tessaro::audio_engine::schedule::detail
