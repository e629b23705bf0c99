/*
 * Builds a clip's stem view, whose two callbacks answer control queries by mix beat. Stem controls
 * that the source calls steady on the clip are asked once while the view is built; the rest go to
 * the source at each call. The callbacks keep references to the clip as well as the source, so
 * both must outlive the view and its copies.
 */
#include "engine/schedule/beats/stems_clip.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "engine/schedule/controls/control_source.h"
#include "engine/schedule/stretch/stretch_segments.h"
#include "engine/timeline/clips/clip_timeline.h"

namespace tessaro::audio_engine::schedule::detail {

namespace {

// The stem controls the views are asked for.
constexpr std::array<std::int32_t, 7> kStemControls{1008, 1009, 1010, 1011, 1012, 1016, 1017};

// The values of the clip's stem controls that are the same on every beat, asked once.
class SteadyStems {
 public:
  // Any beat would give the same answer, so the start beat serves. The fallback must be the -1.0
  // the view's callbacks use, since a steady value may still depend on it.
  SteadyStems(const timeline::runtime::ClipTimeline& clip, const ControlSource& controls) {
    for (const std::int32_t control : kStemControls) {
      if (controls.steadyOnClip(clip.lane, control, clip)) {
        values_.emplace_back(control, controls.value(clip.lane, clip.startBeat, control, -1.0, &clip));
      }
    }
  }

  // Empty means the source has to be asked; a stored -1 is a real answer.
  std::optional<double> find(std::int32_t control) const {
    for (const auto& [number, value] : values_) {
      if (number == control) return value;
    }
    return std::nullopt;
  }

 private:
  std::vector<std::pair<std::int32_t, double>> values_;
};

}  // namespace

StemsClip stemsClip(const timeline::runtime::ClipTimeline& clip, const ControlSource& controls) {
  StemsClip view;
  view.lane = clip.lane;
  view.startBeat = clip.startBeat;
  view.offBeatOffset = clip.offBeatOffset();
  view.beginBeat = clip.startBeat - clip.leadIn();
  view.lengthBeats = clip.lengthInBeats();
  view.typedJingle = isTypedJingle(clip);
  const SteadyStems steady(clip, controls);
  // steady is captured by value because the local object is gone once the view is returned.
  view.value = [&clip, &controls, lane = clip.lane, steady](double beat, std::int32_t control) {
    if (const std::optional<double> known = steady.find(control)) return *known;
    return controls.value(lane, beat, control, -1.0, &clip);
  };
  view.values = [&clip, &controls, lane = clip.lane, steady](double beat, std::span<const std::int32_t> asked,
                                                             std::span<double> out) {
    static constexpr std::array<double, 16> fallbacks{-1, -1, -1, -1, -1, -1, -1, -1,
                                                      -1, -1, -1, -1, -1, -1, -1, -1};
    // The controls still to ask, with their places in out, at most 16 at a time.
    std::array<std::int32_t, 16> pending{};
    std::array<std::size_t, 16> places{};
    std::array<double, 16> answers{};
    std::size_t count = 0;
    // Asks for the first count pending controls and puts the answers back in the caller's order.
    // With asked {1008, 1009, 1010} and 1009 steady, places is {0, 2}, so answers[1] goes to
    // out[2].
    const auto ask = [&] {
      controls.values(lane, beat, std::span(pending).first(count), std::span(fallbacks).first(count), &clip,
                      std::span(answers).first(count));
      for (std::size_t k = 0; k < count; ++k) out[places[k]] = answers[k];
      count = 0;
    };
    for (std::size_t i = 0; i < asked.size(); ++i) {
      if (const std::optional<double> known = steady.find(asked[i])) {
        out[i] = *known;
        continue;
      }
      pending[count] = asked[i];
      places[count++] = i;
      // A full batch must go out before the next control is stored: 20 varying controls make one
      // call for 16 and one for 4.
      if (count == pending.size()) ask();
    }
    if (count > 0) ask();
  };
  return view;
}

}  // namespace tessaro::audio_engine::schedule::detail
