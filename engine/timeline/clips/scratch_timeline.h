#pragma once
// The view of one clip that scratch planning needs: where the clip sits in the mix, how long each
// mix beat lasts and what source each clip beat plays; from it come the scratch segments and the
// source point at which a scratch starts or ends.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "engine/timeline/beats/beat_play_data.h"
#include "engine/timeline/effects/effect_entry.h"

namespace tessaro::audio_engine::timeline::runtime {

class ClipTimeline;

struct ScratchSegment {
  std::int32_t beat = 0;
  double mixBeat = 0.0;
  // A pre-roll beat without source audio.
  bool noSource = false;
  // Source seconds of the whole beat, and of the part of it inside the span.
  double sourceStart = 0.0;
  double sourceEnd = 0.0;
  double sourceFrom = 0.0;
  double sourceTo = 0.0;
  // Scratch-clock seconds of the whole beat, and of the part inside the span.
  double scratchStart = 0.0;
  double scratchEnd = 0.0;
  double scratchFrom = 0.0;
  double scratchTo = 0.0;
};

// What a scratch remap plays over its span: whether it moves, and its segments in beat order.
struct ScratchMotion {
  bool moves = false;
  std::vector<ScratchSegment> segments;
};

struct ScratchTimeline {
  double startBeat = 0.0;
  double startOffset = 0.0;
  // The mix's beat length at a mix beat (0 where the beat map has none).
  std::function<double(double mixBeat)> secondsPerBeat;
  // What a playable clip beat plays.
  std::function<std::optional<BeatPlayData>(double clipBeat)> playData;

  // Refers to the clip, which must outlive the result.
  static ScratchTimeline of(const ClipTimeline& clip);

  std::optional<BeatPlayData> playDataAt(double clipBeat) const;
  std::vector<ScratchSegment> segments(double start, double end, bool professional) const;
  std::optional<ScratchSourcePoint> sourcePoint(const std::optional<BeatSpan>& span, bool flipped,
                                                bool professional) const;
};

}  // namespace tessaro::audio_engine::timeline::runtime
