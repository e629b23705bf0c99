// Which source audio one beat of a clip plays, and how: the application's beat lookup, with its
// unquantized clips, sample clips that keep their own tempo, transitions that do not sync tempos
// and beat-remapping effects.
#include <algorithm>
#include <cmath>

#include "engine/core/math/js_number_conversions.h"
#include "engine/timeline/clips/clip_timeline.h"
#include "engine/timeline/clips/clip_timeline_caches.h"
#include "engine/timeline/mix/mix_limits.h"
#include "engine/timeline/mix/mix_timeline.h"

namespace tessaro::audio_engine::timeline::runtime {
namespace {

// Unlike zeroOrValue, this lets a negative zero through unchanged; both turn NaN into 0.
double nanAsZero(double value) { return std::isnan(value) ? 0.0 : value; }
double zeroOrValue(double value) { return value == 0 || std::isnan(value) ? 0.0 : value; }

// Leaves the step fields and the scratch seed at their defaults, so a caller that needs them sets
// them afterwards, as getBeat does for planned beats.
BeatPlayData plain(double time, double duration, std::int32_t sourceBeat) {
  BeatPlayData data;
  data.time = time;
  data.duration = duration;
  data.sourceBeat = sourceBeat;
  return data;
}

// A result that changes nothing against the data it would replace.
bool identical(const BeatPlayData& result, const std::optional<BeatPlayData>& reference) {
  // The times are compared exactly, so the smallest shift counts as a change. A result with a
  // scratch seed is not identical to anything, and neither is a result without a reference.
  return reference && !result.scratchSeed && result.sourceBeat == reference->sourceBeat &&
         result.time == reference->time && result.duration == reference->duration;
}

// The number of whole k >= 0 below the value.
double wholeStepsBelow(double value) { return value > 0 ? std::ceil(value) : 0.0; }

// The mix's beat lengths at first + k for k in [0, steps), summed in that order. Beats outside the
// map have no length, so only the steps that land inside it are visited.
double beatLengthsForward(const MixTimeline& mix, double first, double steps) {
  // With first = -2.5 the base is -3 and the walk starts at k = 3, which lands at 0.5, inside beat
  // 0. Clamping both ends keeps the loop no longer than the map, however large steps is.
  const double base = std::floor(first);
  const double from = std::max(0.0, -base);
  const double to = std::min(steps, static_cast<double>(mix.beatLengthCount()) - base);
  double sum = 0;
  for (double k = from; k < to; ++k) sum += mix.secondsPerBeatAt(first + k);
  return sum;
}

// The mix's beat lengths at first - k for k in [0, steps), subtracted from the time in that order.
double beatLengthsBackward(const MixTimeline& mix, double time, double first, double steps) {
  // Here the walk runs down from first, so the upper edge of the map sets where it begins. With
  // first = 5.5 and 4 beat lengths, k starts at 2 (beat 3.5) and ends at 5 (beat 0.5).
  const double base = std::floor(first);
  const double from = std::max(0.0, base - static_cast<double>(mix.beatLengthCount()) + 1);
  const double to = std::min(steps, base + 1);
  for (double k = from; k < to; ++k) time -= mix.secondsPerBeatAt(first - k);
  return time;
}

}  // namespace

// A running sum of secondsPerClipBeat from the start time. The position must be whole and not
// negative, since it becomes an index; getBeat rounds it up and turns away positions above
// maxMixBeats first, which also bounds how far the stored sums can grow.
double ClipTimeline::unquantizedPosition(double position) const {
  Caches& caches = *caches_;
  // The stored sums depend on the start, the lane and the beat count override because
  // secondsPerClipBeat reads all three; a change in one of them makes the list start again.
  const bool current = caches.positionsValid && Caches::sameStart(caches.positionsStart, startBeat) &&
                       caches.positionsLane == lane && caches.positionsOverridden == mix_->beatCountOverridden() &&
                       caches.positionsOverride == mix_->beatCountOverride();
  const auto whole = static_cast<std::size_t>(position);
  if (!frozen()) {
    if (!current) {
      caches.positionsValid = true;
      caches.positionsStart = startBeat;
      caches.positionsLane = lane;
      caches.positionsOverridden = mix_->beatCountOverridden();
      caches.positionsOverride = mix_->beatCountOverride();
      caches.positions.assign(1, jsmath::max(nanAsZero(unquantizedStartTime), 0));
    }
    // The last stored entry is where beat size - 1 starts, so adding that beat's length gives the
    // start of the next one.
    while (caches.positions.size() <= whole) {
      caches.positions.push_back(caches.positions.back() + secondsPerClipBeat(static_cast<double>(caches.positions.size() - 1)));
    }
    return caches.positions[whole];
  }
  // Finalised: read what is stored and sum the rest without storing it.
  std::size_t from = 0;
  // Must begin as the stored list does, with NaN and negative start times counting as 0. The
  // lengths are added in the same order too, so the floating-point sum matches the one the list
  // would hold.
  double start = jsmath::max(nanAsZero(unquantizedStartTime), 0);
  if (current) {
    from = std::min(whole, caches.positions.size() - 1);
    start = caches.positions[from];
  }
  for (std::size_t j = from; j < whole; ++j) start += secondsPerClipBeat(static_cast<double>(j));
  return start;
}

std::optional<BeatPlayData> ClipTimeline::mixMapAt(double clipBeat) const {
  // This check has to come before the cast below, which relies on an index inside the map.
  if (!isWholeIndex(clipBeat, mixMap.size())) return std::nullopt;
  const MixMapEntry& entry = mixMap[static_cast<std::size_t>(clipBeat)];
  return plain(entry.time, entry.duration, entry.trackBeatIx);
}

std::optional<SamplePlanEntry> ClipTimeline::samplePlanEntryAt(double clipBeat) const {
  std::shared_ptr<const SamplePlan> holder;
  const SamplePlan* plan = currentPlan(holder);
  if (plan == nullptr) return std::nullopt;
  // Plan entries count from the start offset: with an offset of 16, clip beat 18 reads entry 2.
  // The entry is returned as a copy, so it outlives the plan held here.
  const double index = clipBeat - startOffset();
  if (!isWholeIndex(index, plan->size())) return std::nullopt;
  return (*plan)[static_cast<std::size_t>(index)];
}

// Translates a clip beat into the beat to look up in the mix map. The plan has the first word, as
// it already wraps repeats.
std::optional<double> ClipTimeline::playableBeat(double clipBeat) const {
  if (const std::optional<SamplePlanEntry> entry = samplePlanEntryAt(clipBeat)) return entry->wrappedBeat;
  const bool past = clipBeat >= beatCount() - 1;
  // A quantized sample inside its own beats but without a plan entry plays nothing there; getBeat
  // turns this case into a silent beat at the end of the audio.
  if (isQuantizedSample() && clipBeat >= startOffset() && !past) return std::nullopt;
  // With 16 mapped beats, beat 18 becomes beat 2. Beats at or past the end beat are not wrapped,
  // so that getBeat can still recognise them as past the end.
  if (repeatCount > 1 && !past) return std::fmod(clipBeat, mixMapBeats());
  return clipBeat;
}

BeatLookup ClipTimeline::endTransitionLookup(ScratchAudio audio) const {
  // The lookup captures this clip by pointer and must not outlive it. It reads the mix map and the
  // remaps directly; going through getBeat would recurse, since getBeat hands this lookup to
  // tempoRemap.
  return [this, audio](double clipBeat) -> std::optional<BeatPlayData> {
    const std::optional<BeatPlayData> mapped = mixMapAt(clipBeat);
    if (endTransition != nullptr) {
      for (const BeatRemap& remap : endTransition->remaps) {
        if (!endTransition->applies(remap)) continue;
        const std::optional<BeatPlayData> data = endTransition->playData(remap, clipBeat, audio);
        // The first applicable remap that gives a sounding beat and changes something wins;
        // otherwise the mapped beat stands.
        if (data && data->duration > 0 && !identical(*data, mapped)) return data;
      }
    }
    return mapped;
  };
}

// Works out the source time by letting the source run on at the mix's beat lengths from where the
// range begins. Without a range, a playable base or usable beat lengths it gives none, and getBeat
// goes on with its other cases.
std::optional<BeatPlayData> ClipTimeline::nonSyncPlayData(double x, const std::optional<BeatPlayData>& base) const {
  if (!isQuantizedSample() || !base || !(base->duration > 0)) return std::nullopt;
  const double beat = startBeat + x;
  const NonSyncRanges ranges = nonSyncRanges();
  const BeatSpan* range = std::find_if(ranges.begin(), ranges.end(),
                                       [&](const BeatSpan& span) { return span.start <= beat && beat < span.end; });
  if (range == ranges.end()) return std::nullopt;
  // The source is anchored at the range start or the clip start, whichever is later. With the clip
  // at mix beat 30, a range from 32 and x = 5, the map gives the time two beats into the clip, and
  // the lengths of mix beats 32, 33 and 34 are added to reach beat 35.
  double position = jsmath::max(startBeat, range->start);
  std::optional<BeatPlayData> data = base;
  if (position - startBeat != x) {
    const std::optional<double> playable = playableBeat(startOffset() + position - startBeat);
    data = playable ? mixMapAt(*playable) : std::nullopt;
    if (!data) return std::nullopt;
  }
  double time = data->time;
  for (; position < beat; position += 1) {
    const double length = mix_->secondsPerBeatAt(position);
    if (!std::isfinite(length) || !(length > 0)) return std::nullopt;
    time += length;
  }
  const double length = mix_->secondsPerBeatAt(beat);
  if (!std::isfinite(length) || !(length > 0)) return std::nullopt;
  const double start = jsmath::max(time, 0);
  const double end = audioDuration();
  // Past the end of the audio the beat stays silent with a duration of 0, and a beat that crosses
  // the end is cut there. The source beat remains that of the base.
  if (end <= start) return plain(end, 0, base->sourceBeat);
  return plain(start, jsmath::max(jsmath::min(length, end - start), 0), base->sourceBeat);
}

std::optional<BeatPlayData> ClipTimeline::getBeat(double x, bool mapOnly, ScratchAudio audio) const {
  // A finalised clip reads the beats its render beats hold instead of working them out again.
  if (!mapOnly && frozen()) {
    // Skipped for mapOnly, because the render beats hold the full result with effects and not the
    // plain map entry. A null falls through to the full computation.
    if (const RenderBeat* settled = settledRenderBeat(x, audio)) return settled->play;
  }
  const double offset = startOffset();
  const std::int32_t count = beatCount();
  const double beat = x + offset;
  const std::optional<SamplePlanEntry> planned = samplePlanEntryAt(beat);
  const std::optional<double> playable = playableBeat(beat);
  // When no beat is playable the unwrapped beat is kept, so that the end and extension cases below
  // still have a position to compare.
  const double e = playable ? *playable : beat;
  std::optional<BeatPlayData> base = playable ? mixMapAt(*playable) : std::nullopt;
  if (base && planned) {
    base->stepBeat = planned->clipBeat;
    base->stepBeats = planned->stepBeats;
    base->stepsPerBeat = planned->stepsPerBeat;
  }
  const bool quantized = isQuantized();
  const auto lastBeat = static_cast<std::int32_t>(beats.size()) - 1;
  // The plan has run out before the clip's end beat.
  const bool ended = isQuantizedSample() && !planned && offset <= beat && beat < count - 1;
  if (mapOnly) return base;

  if (!quantized && e >= 0) {
    // An unquantized clip ignores its mix map here: the source time comes from summed beat
    // lengths, and a fractional position such as 2.3 plays as beat 3.
    const double position = std::ceil(e);
    const double end = zeroOrValue(unquantizedEndTime) != 0 ? zeroOrValue(unquantizedEndTime) : audioDuration();
    if (position > maxMixBeats) return plain(end, 0, BeatPlayData::unquantizedPosition);
    const double start = unquantizedPosition(position);
    const double length = secondsPerClipBeat(position);
    // A beat that starts less than a millisecond before the end, or after it, is silent.
    // computeLength stops counting with the same margin.
    base = end < start + 0.001 ? plain(end, 0, BeatPlayData::unquantizedPosition)
                               : plain(start, length, BeatPlayData::unquantizedPosition);
  }
  if (ended) return plain(audioDuration(), 0, lastBeat);
  // From here the order decides: the mix-clock ranges come before tempo changes, and track effects
  // then work on the tempo-changed beat.
  if (std::optional<BeatPlayData> nonSync = nonSyncPlayData(x, base)) return nonSync;

  std::optional<BeatPlayData> candidate;
  if (endTransition != nullptr) {
    // A clip with an end transition takes its tempo change from there; the plan's own tempo factor
    // is not consulted, even when the transition's factor is 1.
    if (endTransition->tempoFactor() != 1) {
      const EffectEntry& transition = *endTransition;
      std::optional<double> repeated;
      for (const BeatRemap& remap : transition.remaps) {
        if (!transition.applies(remap)) continue;
        const std::optional<double> position = transition.repeatPosition(remap, e);
        // A position equal to e repeats nothing, so the search goes on to the next remap.
        if (position && std::isfinite(*position) && *position != e) {
          repeated = position;
          break;
        }
      }
      if (repeated) {
        const std::optional<double> source = playableBeat(*repeated);
        candidate = transition.tempoRemap(*repeated, source ? mixMapAt(*source) : std::nullopt, nullptr);
      } else {
        std::optional<BeatPlayData> source = base;
        for (const BeatRemap& remap : transition.remaps) {
          if (!transition.applies(remap)) continue;
          const std::optional<BeatPlayData> data = transition.playData(remap, e, audio);
          if (data && data->duration > 0 && !identical(*data, base)) {
            source = data;
            break;
          }
        }
        const BeatLookup lookup = endTransitionLookup(audio);
        // The remap gets the unwrapped beat, not e, together with the source found for e and a
        // lookup for the other beats it may ask for.
        candidate = transition.tempoRemap(beat, source, &lookup);
      }
    }
  } else if (planned && planned->tempoFactor != 1) {
    BeatPlayData data = plain(planned->sourceTime, planned->sourceDuration, planned->sourceBeat);
    data.stepBeat = planned->clipBeat;
    data.stepBeats = planned->stepBeats;
    data.stepsPerBeat = planned->stepsPerBeat;
    candidate = data;
  }

  const std::optional<BeatPlayData>& reference = candidate ? candidate : base;
  // The clip beats that the effects below are asked about: one whole beat unless the reference
  // names a step.
  BeatSpan span{beat, beat + 1};
  if (reference && reference->stepBeat && std::isfinite(*reference->stepBeat)) {
    const double step = *reference->stepBeat;
    const double width = jsmath::max(1, jsmath::round(reference->stepBeats ? *reference->stepBeats : 1));
    if (width > 1) {
      // A step wider than one beat passes its full width on, wherever in the step this beat lies.
      span = {step, step + width};
    } else {
      const std::optional<BeatPlayData> mapped = mixMapAt(step);
      const bool finite = mapped && std::isfinite(reference->time) && std::isfinite(reference->duration) &&
                          std::isfinite(mapped->time) && std::isfinite(mapped->duration);
      if (finite && mapped->duration > 0) {
        // Finds which part of the step's mapped beat is playing. With the mapped beat at 10 s
        // lasting 0.5 s and a reference at 10.25 s lasting 0.125 s, the span is step + 0.5 to step
        // + 0.75. The clamp keeps it within the step's beat.
        const auto fraction = [&](double time) { return std::clamp((time - mapped->time) / mapped->duration, 0.0, 1.0); };
        const double from = fraction(reference->time);
        span = {step + from, step + std::max(from, fraction(reference->time + reference->duration))};
      } else {
        span = {step, step + 1};
      }
    }
  }

  std::optional<BeatPlayData> remapped;
  mix_->forEachEffectOfClipAt(x + startBeat, *this, [&](const EffectEntry& effect) {
    // The visit goes on after a hit, so this check is what lets the first effect with a result
    // win.
    if (remapped) return;
    for (const BeatRemap& remap : effect.remaps) {
      if (remap.kind == BeatRemapKind::none) {
        if (!frozen()) mix_->report("an effect block with " + remap.name + " remaps beats; getBeat ignores it");
        continue;
      }
      if (!effect.applies(remap)) continue;
      const std::optional<BeatPlayData> result = remap.kind == BeatRemapKind::scratch
                                                     ? effect.scratchPlayData(remap, span.start, span.end, audio)
                                                     : effect.playData(remap, span.start, audio);
      if (!result || result->duration <= 0 || identical(*result, reference)) continue;
      if (result->scratchSeed && reference) {
        // A scratch keeps the reference's source beat, duration and step data and replaces its
        // time. The unscratched time and duration are kept alongside.
        BeatPlayData scratched = *reference;
        scratched.time = result->time;
        scratched.scratchSeed = result->scratchSeed;
        scratched.baseTime = reference->time;
        scratched.baseDuration = reference->duration;
        remapped = scratched;
      } else {
        remapped = result;
      }
      return;
    }
  });
  if (remapped) return remapped;
  if (candidate) return candidate;

  // Has to come before the end-of-clip case, which would otherwise silence beats that an unsynced
  // transition still plays past the last beat.
  if (std::optional<BeatPlayData> extended = noSyncExtension(e, base, audio)) return extended;
  if (quantized && e >= count - 1) return plain(audioDuration(), 0, lastBeat);
  return base;
}

std::optional<BeatPlayData> ClipTimeline::noSyncExtension(double e, const std::optional<BeatPlayData>& base,
                                                         ScratchAudio audio) const {
  // In bpmLineMode 2 a remap that merely retimes the same source beat is passed over; it counts if
  // it scratches, moves to another source beat or fills a beat without a base.
  const auto askRemaps = [&](const EffectEntry& transition) -> std::optional<BeatPlayData> {
    const bool noSync = transition.record->bpmLineMode == 2;
    for (const BeatRemap& remap : transition.remaps) {
      if (!transition.applies(remap)) continue;
      const std::optional<BeatPlayData> data = transition.playData(remap, e, audio);
      if (!data || !(data->duration > 0)) continue;
      if (noSync && !(data->scratchSeed || !base || data->sourceBeat != base->sourceBeat)) continue;
      if (identical(*data, base)) continue;
      return data;
    }
    return std::nullopt;
  };
  const double end = audioDuration();
  if (endTransition != nullptr) {
    if (std::optional<BeatPlayData> data = askRemaps(*endTransition)) return data;
    if (endTransition->record->bpmLineMode == 2 && cues.size() >= 2) {
      const double split = splitAfter(endTransition->record->bpmLineNoSyncSplit, endTransition->span());
      const double cue = cues[1].beat + split;
      const std::optional<BeatPlayData> mapped = mixMapAt(cue);
      if (mapped && e >= cue) {
        // The mix beat at which the split point plays. For e two beats past it, the lengths of
        // first and first + 1 are added to the mapped time, and the beat lasts as long as first +
        // 2.
        const double first = cueBeat(1) + startBeat + split;
        const double steps = wholeStepsBelow(e - cue);
        const double time = mapped->time + beatLengthsForward(*mix_, first, steps);
        const double length = mix_->secondsPerBeatAt(first + steps);
        if (time > end) return plain(end, 0, BeatPlayData::pastNoSyncBeats);
        return plain(time, length, BeatPlayData::pastNoSyncBeats);
      }
    }
  }
  if (startTransition != nullptr) {
    if (std::optional<BeatPlayData> data = askRemaps(*startTransition)) return data;
    if (startTransition->record->bpmLineMode == 2 && !cues.empty()) {
      const double split = splitBefore(startTransition->record->bpmLineNoSyncSplit, startTransition->span());
      const double cue = cues[0].beat + split;
      const std::optional<BeatPlayData> mapped = mixMapAt(cue);
      if (mapped && e < cue) {
        // The mirror case: first is the mix beat just before the split point. With the split at
        // mix beat 16 and e two beats earlier, beats 15 and 14 are subtracted and the length is
        // that of beat 14.
        const double first = cueBeat(0) + startBeat + split - 1;
        const double steps = wholeStepsBelow(cue - e);
        const double time = beatLengthsBackward(*mix_, mapped->time, first, steps);
        const double length = mix_->secondsPerBeatAt(first - steps + 1);
        // Before the start of the source there is nothing to play, so the beat is silent at time
        // 0.
        if (time < 0) return plain(0, 0, BeatPlayData::pastNoSyncBeats);
        return plain(time, length, BeatPlayData::pastNoSyncBeats);
      }
    }
  }
  return std::nullopt;
}

}  // namespace tessaro::audio_engine::timeline::runtime
