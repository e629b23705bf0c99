#pragma once
// The view of one clip through which the stretch plan and the premixer ask, beat by beat, for the
// clip's stem volumes.
#include <cstdint>
#include <functional>
#include <span>

namespace tessaro::audio_engine::timeline::runtime {
class ClipTimeline;
}

namespace tessaro::audio_engine::schedule {
class ControlSource;
}

namespace tessaro::audio_engine::schedule::detail {

struct StemsClip {
  std::int32_t lane = 0;
  // The mix beat at which clip beat 0 plays.
  double startBeat = 0;
  double offBeatOffset = 0;
  // startBeat less the clip's lead-in.
  double beginBeat = 0;
  double lengthBeats = 0;
  // A jingle clip of jingle type 1 to 4 or 6 to 10.
  bool typedJingle = false;
  // The control's value at a mix beat, -1 when the stem is not controlled.
  std::function<double(double beat, std::int32_t control)> value;
  // value of each control at one mix beat (out[i] for controls[i]), asked together; may be empty.
  std::function<void(double beat, std::span<const std::int32_t> controls, std::span<double> out)> values;
};

// The clip's view over the control source, which must outlive it.
StemsClip stemsClip(const timeline::runtime::ClipTimeline& clip, const ControlSource& controls);

}  // namespace tessaro::audio_engine::schedule::detail
