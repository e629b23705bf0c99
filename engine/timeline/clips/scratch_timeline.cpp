/*
 * Lays the beats of a clip span out on two clocks, seconds in the source and seconds of the
 * scratch itself. A timeline made from a clip reads it through two callbacks, so the segment and
 * source point code depends only on those callbacks and two offsets. Each beat is looked up,
 * checked for a usable time and length, and cut to the span. Beats that fail the checks are left
 * out instead of raising an error.
 */
#include "engine/timeline/clips/scratch_timeline.h"

#include <cmath>

#include "engine/core/math/js_number_conversions.h"
#include "engine/timeline/clips/clip_timeline.h"
#include "engine/timeline/mix/mix_limits.h"
#include "engine/timeline/mix/mix_timeline.h"

namespace tessaro::audio_engine::timeline::runtime {
namespace {

// NaN, infinity and lengths of a microsecond or less all fail, which protects the divisions and
// comparisons of later steps.
bool validLength(double seconds) { return std::isfinite(seconds) && seconds > 0.000001; }

bool validSource(const std::optional<BeatPlayData>& data) {
  return data && std::isfinite(data->time) && validLength(data->duration);
}

}  // namespace

ScratchTimeline ScratchTimeline::of(const ClipTimeline& clip) {
  ScratchTimeline timeline;
  timeline.startBeat = clip.startBeat;
  timeline.startOffset = clip.startOffset();
  const MixTimeline* mix = &clip.mix();
  // The mix is held by pointer, so it too must outlive the timeline.
  timeline.secondsPerBeat = [mix](double mixBeat) { return mix->secondsPerBeatAt(mixBeat); };
  timeline.playData = [&clip](double clipBeat) -> std::optional<BeatPlayData> {
    const std::optional<double> playable = clip.playableBeat(clipBeat);
    if (!playable) return std::nullopt;
    return clip.mixMapAt(*playable);
  };
  return timeline;
}

std::optional<BeatPlayData> ScratchTimeline::playDataAt(double clipBeat) const {
  std::optional<BeatPlayData> data = playData(clipBeat);
  return validSource(data) ? data : std::nullopt;
}

// For start 4.5 and end 6 with source beats of 0.5 s, beat 4 has scratchFrom 0.25 and scratchEnd
// 0.5, and beat 5 starts at 0.5. A span that is not finite or is too long gives an empty list.
std::vector<ScratchSegment> ScratchTimeline::segments(double start, double end, bool professional) const {
  std::vector<ScratchSegment> result;
  double first = std::floor(start);
  if (!professional) first = jsmath::max(first, 0);
  // The margin keeps rounding noise from adding a beat: an end of 6.0000001 still stops at beat 5.
  const double last = jsmath::max(first, std::ceil(end - 0.000001) - 1);
  if (!std::isfinite(first) || !std::isfinite(last) || last - first >= maxMixBeats) return result;
  double clock = 0;
  for (double beat = first; beat <= last; beat += 1) {
    const double mixBeat = beat + startBeat - startOffset;
    const double tempo = secondsPerBeat(mixBeat);
    const bool tempoValid = validLength(tempo);
    const std::optional<BeatPlayData> data = playData(beat);
    const bool sourceValid = validSource(data);
    // Professional scratches may start before beat 0, where there may be no source; such a beat
    // borrows the mix's beat length and counts its source from 0.
    const bool preRoll = !sourceValid && professional && beat < 0 && tempoValid;
    if (!sourceValid && !preRoll) continue;
    const double from = jsmath::max(start, beat);
    const double to = jsmath::min(end, beat + 1);
    if (!(to > from + 0.000001)) continue;
    const double sourceLength = preRoll ? tempo : data->duration;
    // With a source beat of 0.5 s over a mix beat of 0.48 s, a professional scratch lasts 0.48 s
    // and any other 0.5 s.
    const double scratchLength = professional && tempoValid ? tempo : sourceLength;
    ScratchSegment segment;
    segment.beat = jsmath::toInt32(beat);
    segment.mixBeat = mixBeat;
    segment.noSource = preRoll;
    segment.sourceStart = preRoll ? 0.0 : data->time;
    segment.sourceEnd = segment.sourceStart + sourceLength;
    segment.sourceFrom = (from - beat) * sourceLength + segment.sourceStart;
    segment.sourceTo = (to - beat) * sourceLength + segment.sourceStart;
    segment.scratchStart = clock;
    segment.scratchEnd = clock + scratchLength;
    segment.scratchFrom = (from - beat) * scratchLength + clock;
    segment.scratchTo = (to - beat) * scratchLength + clock;
    const double values[] = {segment.sourceStart, segment.sourceEnd, segment.sourceFrom, segment.sourceTo,
                             segment.scratchStart, segment.scratchEnd, segment.scratchFrom, segment.scratchTo};
    bool finite = true;
    for (const double value : values) finite = finite && std::isfinite(value);
    if (!finite || !(segment.sourceStart < segment.sourceEnd) || !(segment.sourceFrom < segment.sourceTo) ||
        !(segment.scratchStart < segment.scratchEnd) || !(segment.scratchFrom < segment.scratchTo)) {
      continue;
    }
    result.push_back(segment);
    // Only accepted beats move the clock, so a skipped beat leaves no gap in scratch time.
    clock = segment.scratchEnd;
  }
  return result;
}

// For a span from 4 to 6 the unflipped point is beat 4 and the flipped one is beat 6, just past
// the span. If beat 6 has no valid source, a professional scratch tries 5 and then 4; otherwise
// there is no point.
std::optional<ScratchSourcePoint> ScratchTimeline::sourcePoint(const std::optional<BeatSpan>& span, bool flipped,
                                                               bool professional) const {
  if (!span) return std::nullopt;
  const double first = jsmath::max(0, std::floor(span->start));
  const double last = jsmath::max(first, std::ceil(span->end - 0.000001) - 1);
  if (flipped) {
    const double end = std::ceil(span->end - 0.000001);
    if (const std::optional<BeatPlayData> data = playDataAt(end)) {
      return ScratchSourcePoint{*data, jsmath::toInt32(end)};
    }
    if (!professional || !std::isfinite(last) || last - first >= maxMixBeats) return std::nullopt;
    for (double beat = last; beat >= first; beat -= 1) {
      if (const std::optional<BeatPlayData> data = playDataAt(beat)) {
        return ScratchSourcePoint{*data, jsmath::toInt32(beat)};
      }
    }
    return std::nullopt;
  }
  if (const std::optional<BeatPlayData> data = playDataAt(first)) {
    return ScratchSourcePoint{*data, jsmath::toInt32(first)};
  }
  return std::nullopt;
}

}  // namespace tessaro::audio_engine::timeline::runtime
