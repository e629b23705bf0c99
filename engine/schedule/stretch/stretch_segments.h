#pragma once
// How a clip's beats pass through a time-stretcher: per whole clip beat its source and output
// times, ratios, stem gains and whether the beat needs the stretcher.
#include <cstdint>
#include <vector>

#include "engine/schedule/plan_options.h"
#include "engine/schedule/stretch/stretch_segment.h"

namespace tessaro::audio_engine::timeline::runtime {
class ClipTimeline;
struct BeatMap;
}  // namespace tessaro::audio_engine::timeline::runtime

namespace tessaro::audio_engine::schedule {

class ControlSource;

struct ClipSegments {
  std::vector<StretchSegment> segments;
  bool anyActive = false;
  // Output seconds after the last segment; 0.5 when the clip has no beat.
  double outputEnd = 0.5;
};

ClipSegments stretchSegments(const timeline::runtime::ClipTimeline& clip, const timeline::runtime::BeatMap& beatMap,
                             const ControlSource& controls, double sampleRate, const StemFactors& factors);

// A jingle clip of jingle type 1 to 4 or 6 to 10.
bool isTypedJingle(const timeline::runtime::ClipTimeline& clip);

}  // namespace tessaro::audio_engine::schedule
