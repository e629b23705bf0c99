#include "engine/schedule/beats/stems_clip.h"

#include <algorithm>
#include <array>

#include "engine/schedule/controls/control_source.h"
#include "engine/schedule/stretch/stretch_segments.h"
#include "engine/timeline/clips/clip_timeline.h"

namespace tessaro::audio_engine::schedule::detail {

StemsClip stemsClip(const timeline::runtime::ClipTimeline& clip, const ControlSource& controls) {
  StemsClip view;
  view.lane = clip.lane;
  view.startBeat = clip.startBeat;
  view.offBeatOffset = clip.offBeatOffset();
  view.beginBeat = clip.startBeat - clip.leadIn();
  view.lengthBeats = clip.lengthInBeats();
  view.typedJingle = isTypedJingle(clip);
  view.value = [&clip, &controls, lane = clip.lane](double beat, std::int32_t control) {
    return controls.value(lane, beat, control, -1.0, &clip);
  };
  view.values = [&clip, &controls, lane = clip.lane](double beat, std::span<const std::int32_t> asked,
                                                     std::span<double> out) {
    static constexpr std::array<double, 16> fallbacks{-1, -1, -1, -1, -1, -1, -1, -1,
                                                      -1, -1, -1, -1, -1, -1, -1, -1};
    for (std::size_t first = 0; first < asked.size(); first += fallbacks.size()) {
      const std::size_t count = std::min(fallbacks.size(), asked.size() - first);
      controls.values(lane, beat, asked.subspan(first, count), std::span(fallbacks).first(count), &clip,
                      out.subspan(first, count));
    }
  };
  return view;
}

}  // namespace tessaro::audio_engine::schedule::detail
