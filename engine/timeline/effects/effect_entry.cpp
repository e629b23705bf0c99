/*
 * Works out where an effect sits on its clip and what the clip plays at a beat while the effect
 * acts. Positions come from the effect's offset and the clip's cues, and pass through the clip's
 * beat map when the clip is remapped. Stretching, repeats and cue starts turn the asked beat into
 * another beat or a slice of audio read from the clip's mix map, while scratches take their motion
 * from ScratchTimeline. settleScratchMotions stores those motions by remap position, so it has to
 * run after the remaps and the clip's placement stop changing.
 */
#include "engine/timeline/effects/effect_entry.h"

#include <algorithm>
#include <cmath>

#include "engine/core/math/js_math.h"
#include "engine/core/math/js_number_conversions.h"
#include "engine/timeline/clips/clip_timeline.h"
#include "engine/timeline/mix/mix_timeline.h"
#include "engine/timeline/clips/scratch_timeline.h"
#include "engine/timeline/beats/tempo_factor.h"

namespace tessaro::audio_engine::timeline::runtime {
namespace {

BeatPlayData plain(double time, double duration, std::int32_t sourceBeat) {
  BeatPlayData data;
  data.time = time;
  data.duration = duration;
  data.sourceBeat = sourceBeat;
  return data;
}

// In the calls below either stepBeats or stepsPerBeat is 1: a step is a part of one clip beat or a
// run of several.
BeatPlayData stepped(BeatPlayData data, double stepBeat, std::int32_t stepBeats, std::int32_t stepsPerBeat) {
  data.stepBeat = stepBeat;
  data.stepBeats = stepBeats;
  data.stepsPerBeat = stepsPerBeat;
  return data;
}

// The repeat length of a beat repeat: 2^beats / 64 beats.
double repeatLength(const BeatRemap& remap) { return core::jsmath::pow(2, remap.beats) / 64; }

// A clip's bpm as a transition compares it: its mixData "mixBpm", else its audio's bpm.
double comparedBpm(const ClipTimeline& clip) {
  const double mixBpm = clip.mixData().mixBpm;
  return mixBpm == -1 ? clip.audioBpm() : mixBpm;
}

}  // namespace

// Split 3 gives both sides the full duration. Other splits from 2 up halve it, and an odd beat
// goes before the split: a duration of 5 gives 3 before and 2 after.
double splitBefore(std::int32_t split, double duration) {
  if (split < 2) return 0.0;
  return split == 3 ? duration : std::ceil(duration / 2);
}

double splitAfter(std::int32_t split, double duration) {
  if (split < 2) return 0.0;
  return split == 3 ? duration : std::floor(duration / 2);
}

EffectEntry::EffectEntry(const model::Effect& effect, ClipTimeline& onClip, bool outgoing, bool isTrackEffect,
                         double beats)
    : record(&effect), clip(&onClip), ownSide(outgoing), trackEffect(isTrackEffect), duration(beats),
      offset(effect.effectOffset) {}

double EffectEntry::span() const { return duration > 0 ? duration : 0.0; }

double EffectEntry::startInClip() const {
  // A track effect's offset counts from the start of the audio's beats, so the start cue is taken
  // off to reach clip beats.
  if (trackEffect) return offset - clip->startCueTime();
  // A disabled effect leaves the incoming clip at its first beat, whatever its offset and cue say.
  if (!ownSide && record->isDisabled) return 0.0;
  return offset + clip->cueBeat(ownSide ? 1 : 0);
}

double EffectEntry::anchorMixBeat() const { return startInClip() + clip->startBeat + clip->offBeatOffset(); }

double EffectEntry::startMixBeat() const {
  // The map takes beats that include startOffset and answers relative to the clip's start. When it
  // has no finite answer, the unmapped position below is used.
  if (clip->isRemapped()) {
    const double mapped = clip->mixToRenderBeat(clip->startOffset() + offset - clip->startCueTime());
    if (std::isfinite(mapped)) return mapped + clip->startBeat + clip->offBeatOffset();
  }
  return anchorMixBeat();
}

double EffectEntry::endMixBeat() const {
  if (clip->isRemapped()) {
    // The end is mapped by itself instead of adding the span to the mapped start, because the map
    // may stretch the beats in between.
    const double mapped = clip->mixToRenderBeat(clip->startOffset() + offset - clip->startCueTime() + span());
    if (std::isfinite(mapped)) return mapped + clip->startBeat + clip->offBeatOffset();
  }
  return span() + anchorMixBeat();
}

// The result includes startOffset, as mix map beats do. With startOffset 2, end cue 60 and span 8,
// fraction 0.5 gives beat 66.
double EffectEntry::beatAtFraction(double fraction) const {
  return clip->startOffset() + clip->cueBeat(1) + span() * fraction;
}

// Runs startMixBeat backwards, so the effect's own start comes out as 0 and beats before it are
// negative.
double EffectEntry::localBeat(double mixBeat) const {
  if (clip->isRemapped()) {
    const double local = clip->remapBeatFromStart(mixBeat - clip->startBeat - clip->offBeatOffset()) - clip->startOffset();
    if (std::isfinite(local)) return local - (offset - clip->startCueTime());
  }
  return mixBeat - (clip->offBeatOffset() + startInClip() + clip->startBeat);
}

bool EffectEntry::scratches() const {
  return std::any_of(remaps.begin(), remaps.end(), [](const BeatRemap& remap) { return remap.kind == BeatRemapKind::scratch; });
}

bool EffectEntry::hasActiveRemaps() const {
  return std::any_of(remaps.begin(), remaps.end(), [&](const BeatRemap& remap) {
    return remap.kind != BeatRemapKind::beatRepeatOut || beatAtFraction(remap.effectCenter) < clip->beatCount();
  });
}

double EffectEntry::tempoFactor() const {
  // Only an outgoing entry that is linked to its partner stretches its clip, so every other entry
  // answers 1 before any bpm is compared.
  if (!ownSide || next == nullptr || clip->mix().project().mixProjectVersion <= 1) return 1.0;
  const double a = comparedBpm(*clip);
  const double b = comparedBpm(*next->clip);
  if (a == 0 || std::isnan(a) || b == 0 || std::isnan(b)) return 1.0;
  // This mode is tested first, so it switches off an explicit multiplier too. A multiplier of -1
  // means that none is set.
  if (record->bpmLineMode == 2) return 1.0;
  if (record->tempoMultiplier != -1) return record->tempoMultiplier;
  return bestTempoFactor(a, b, 25, 0.7);
}

std::optional<BeatPlayData> EffectEntry::tempoRemap(double x, const std::optional<BeatPlayData>& source,
                                                    const BeatLookup* lookup) const {
  double factor = tempoFactor();
  if (factor == 1 || !source || !(source->duration > 0) || next == nullptr) return std::nullopt;
  // The outgoing clip's beat at which the incoming clip starts. Steps are counted from here, and
  // earlier beats play unchanged.
  const double partnerStart = clip->startOffset() + (next->clip->startBeat - clip->startBeat);
  // An empty result means that the stretch does not touch this beat. The negated test also turns
  // away a NaN factor, and the bound of 64 limits the conversion to an integer below.
  if (x < partnerStart || !(factor > 0 && factor <= 64)) return std::nullopt;
  double g = x - partnerStart;
  const double lastBeat = clip->beatCount() - 1.0;
  const auto fetch = [&](double beat) { return lookup != nullptr ? (*lookup)(beat) : clip->mixMapAt(beat); };
  const double audioEnd = clip->audioDuration();
  // Silence is a duration of 0 that keeps the source's time and beat number.
  const BeatPlayData silent = plain(source->time, 0, source->sourceBeat);
  if (factor > 1) {
    // Above 1, each clip beat is cut into `factor` steps. With factor 2, partnerStart 32 and x 35,
    // g is 3, so the step belongs to beat 33 and its remainder 1 selects the second half of that
    // beat.
    factor = jsmath::max(jsmath::round(factor), 1);
    const auto steps = static_cast<std::int32_t>(factor);
    const double beat = partnerStart + std::floor(g / factor);
    g = std::fmod(g, factor);
    // When the step falls in beat x itself, the caller's data is used and no lookup is made.
    const std::optional<BeatPlayData> data = beat == x ? source : fetch(beat);
    if (!data || !(data->duration > 0) || beat >= lastBeat) return stepped(silent, beat, 1, steps);
    const double time = data->time + g * data->duration / factor;
    if (audioEnd <= time) return stepped(silent, beat, 1, steps);
    return stepped(plain(time, data->duration / factor, data->sourceBeat), beat, 1, steps);
  }
  // Below 1, each step swallows several clip beats. With factor 0.5, partnerStart 32 and x 35, a
  // step takes 2 beats, g is 3 and the step covers beats 38 and 39.
  const double consumed = jsmath::round(1 / factor);
  if (consumed > 64) return std::nullopt;
  const std::optional<BeatPlayData> start = fetch(partnerStart);
  if (!start) return source;
  const auto steps = static_cast<std::int32_t>(consumed);
  const double first = g * consumed + partnerStart;
  // The last beat of the step has to lie before the clip's last beat, otherwise the whole step is
  // silent.
  if (first + consumed - 1 >= lastBeat) return stepped(silent, first, steps, 1);
  // The positive durations of the beats of one step, and the source beat of its first beat.
  const auto stepLength = [&](double from, std::int32_t* sourceBeat) {
    double sum = 0;
    for (double j = 0; j < consumed; ++j) {
      const std::optional<BeatPlayData> data = fetch(from + j);
      if (j == 0 && sourceBeat != nullptr) *sourceBeat = data ? data->sourceBeat : source->sourceBeat;
      if (data && data->duration > 0) sum += data->duration;
    }
    return sum;
  };
  std::int32_t sourceBeat = source->sourceBeat;
  const double length = stepLength(first, &sourceBeat);
  if (!(length > 0)) return stepped(silent, first, steps, 1);
  // The time is the sum of all earlier steps' lengths, not the mix map's time at `first`, so each
  // step begins where the one before it ended. A step without any length ends the sum.
  double time = start->time;
  for (double step = 0; step < g; ++step) {
    const double earlier = stepLength(partnerStart + step * consumed, nullptr);
    if (!(earlier > 0)) break;
    time += earlier;
  }
  if (time >= audioEnd) return stepped(silent, first, steps, 1);
  return stepped(plain(time, length, sourceBeat), first, steps, 1);
}

bool EffectEntry::applies(const BeatRemap& remap) const {
  if (remap.kind != BeatRemapKind::beatRepeatOut) return true;
  return beatAtFraction(remap.effectCenter) < clip->beatCount();
}

std::optional<double> EffectEntry::repeatPosition(const BeatRemap& remap, double x) const {
  if (remap.kind != BeatRemapKind::beatRepeatOut) return std::nullopt;
  // An incoming entry has the kind but repeats nothing, so its beat comes back unchanged.
  if (!ownSide) return x;
  const double start = beatAtFraction(remap.effectCenter);
  const double end = clip->cueBeat(1) + span() + clip->startOffset();
  // Beats from the effect's centre to its end wrap within the first repeat. With start 66 and
  // remap.beats 7 the repeat is 2 beats long, so x 69 plays beat 67.
  if (x >= start && x < end) return start + std::fmod(x - start, repeatLength(remap));
  return x;
}

std::optional<BeatPlayData> EffectEntry::playData(const BeatRemap& remap, double x, ScratchAudio audio) const {
  switch (remap.kind) {
    case BeatRemapKind::scratch: return scratchPlayData(remap, x, x + 1, audio);
    case BeatRemapKind::none: return std::nullopt;
    case BeatRemapKind::beatRepeatOut:
      // repeatPosition is empty only for other kinds, so there is a value to read here.
      if (ownSide) x = *repeatPosition(remap, x);
      break;
    case BeatRemapKind::cueStart:
    case BeatRemapKind::beatRepeatIn: {
      if (ownSide) break;
      // The last beat before the effect's centre point; incoming repeats and cue starts act on
      // beats up to and including it.
      const double centre = clip->startOffset() + clip->cueBeat(0) + span() * remap.effectCenter - 1;
      const bool inside = x <= centre && x >= clip->startOffset() - clip->preStartBeats();
      if (remap.kind == BeatRemapKind::beatRepeatIn) {
        // x - centre is zero or negative and fmod keeps that sign, so the repeat counts back from
        // the centre. With centre 7 and a repeat of 2 beats, x 4 leaves -1 and plays beat 6.
        if (inside) x = centre + std::fmod(x - centre, repeatLength(remap));
        if (x < 0) return std::nullopt;
      } else {
        // A cue start is silent until remap.beats before the centre, then plays the beat after the
        // centre over and over. With centre 7 and 2 beats, beat 5 is silent, and beats 6 and 7
        // both play beat 8.
        if (x <= centre - remap.beats) return plain(0, 0, 0);
        if (inside) x = centre + 1;
      }
      break;
    }
  }
  return clip->mixMapAt(x);
}

std::optional<BeatSpan> EffectEntry::scratchSpan(const BeatRemap& remap) const {
  if (!remap.scratch) return std::nullopt;
  const double base = clip->startOffset() + startInClip();
  BeatSpan result{span() * remap.effectCenter + base, span() + base};
  // A scratch-in lasts remap.beats from the centre, cut at the effect's end, on either side. Any
  // other scratch runs to the end and exists on the outgoing side only. With base 60, span 8,
  // centre 0.5 and 2 beats, the ranges are 64 to 66 and 64 to 68.
  if (remap.scratch->scratchIn != 0) {
    result.end = jsmath::min(result.start + remap.beats, result.end);
  } else if (!ownSide) {
    return std::nullopt;
  }
  return result;
}

bool EffectEntry::isProfessional(const BeatRemap& remap) const {
  return remap.scratch && remap.scratch->isProfessional();
}

ScratchMotion EffectEntry::scratchMotionOf(const BeatRemap& remap) const {
  ScratchMotion motion;
  const std::optional<BeatSpan> range = scratchSpan(remap);
  if (!range || !(range->end > range->start + 0.000001)) return motion;
  motion.segments = ScratchTimeline::of(*clip).segments(range->start, range->end, isProfessional(remap));
  double largest = 0;
  bool any = false;
  for (const ScratchSegment& segment : motion.segments) {
    largest = any ? std::max(largest, segment.scratchEnd) : segment.scratchEnd;
    any = true;
  }
  // The scratch counts as moving only if a segment ends past 0 and there is a source point to
  // scratch from.
  motion.moves = any && largest > 0 && scratchSourcePoint(remap, *range).has_value();
  return motion;
}

bool EffectEntry::hasScratchMotion(const BeatRemap& remap) const { return scratchMotionOf(remap).moves; }

void EffectEntry::settleScratchMotions() {
  // The list runs parallel to remaps, and scratchPlayData picks by position. Adding, removing or
  // reordering remaps afterwards calls for settling again.
  scratchMotions.assign(remaps.size(), nullptr);
  for (std::size_t i = 0; i < remaps.size(); ++i) {
    if (remaps[i].kind == BeatRemapKind::scratch) {
      scratchMotions[i] = std::make_shared<const ScratchMotion>(scratchMotionOf(remaps[i]));
    }
  }
}

std::optional<ScratchSourcePoint> EffectEntry::scratchSourcePoint(const BeatRemap& remap, const BeatSpan& range) const {
  return ScratchTimeline::of(*clip).sourcePoint(range, remap.scratch && remap.scratch->flipped, isProfessional(remap));
}

std::optional<BeatPlayData> EffectEntry::scratchPlayData(const BeatRemap& remap, double x, double end,
                                                         ScratchAudio audio) const {
  // playData sends scratch remaps here and this sends all others back; the kind test on each side
  // keeps the two from calling each other endlessly.
  if (remap.kind != BeatRemapKind::scratch) return playData(remap, x, ScratchAudio::clip);
  const std::optional<BeatSpan> range = scratchSpan(remap);
  // The small margin lets a beat that rounding left at 11.9999999 count as beat 12.
  const double beat = std::isfinite(x) ? std::floor(x + 0.000001) : x;
  const std::optional<double> playable = clip->playableBeat(beat);
  const std::optional<BeatPlayData> data = playable ? clip->mixMapAt(*playable) : std::nullopt;
  // Outside the scratch range the clip plays its own beat, whichever audio was asked for.
  if (!(range && end > range->start + 0.000001 && x < range->end - 0.000001)) return data;
  // Inside the range, callers that did not ask for the scratch audio get silence, so the clip is
  // not heard under its own scratch.
  if (audio != ScratchAudio::scratch) return plain(-1, 0, BeatPlayData::silence);
  // Every lane query of the settled timeline comes here: its motion is worked out once.
  const auto index = static_cast<std::size_t>(&remap - remaps.data());
  ScratchMotion worked;
  const ScratchMotion* motion = index < scratchMotions.size() ? scratchMotions[index].get() : nullptr;
  if (motion == nullptr) {
    worked = scratchMotionOf(remap);
    motion = &worked;
  }
  if (!motion->moves) return plain(-1, 0, BeatPlayData::silence);
  const std::vector<ScratchSegment>& segments = motion->segments;
  // The search needs the segments in ascending beat order.
  const auto segment = std::lower_bound(segments.begin(), segments.end(), beat,
                                        [](const ScratchSegment& s, double b) { return s.beat < b; });
  const bool found = segment != segments.end() && segment->beat == beat;
  if (!data && !found) return std::nullopt;
  const double fraction = std::isfinite(x) ? std::max(0.0, std::min(1.0, x - beat)) : 0.0;
  const double start = found ? segment->scratchStart : data->time;
  const double length = found ? segment->scratchEnd - segment->scratchStart : data->duration;
  BeatPlayData result = data ? *data : plain(0, 0, BeatPlayData::silence);
  // The time moves within the segment but the duration stays that of the whole segment: from 10 to
  // 12 at a quarter beat gives time 10.5 and duration 2. A segment that ends before it starts has
  // a negative duration.
  result.time = fraction * length + start;
  result.duration = length;
  result.scratchSeed = remap.scratch->seed;
  // The clip's unscratched time and duration travel along; without clip data the scratch's own
  // values stand in.
  result.baseTime = data ? data->time : result.time;
  result.baseDuration = data ? data->duration : result.duration;
  return result;
}

}  // namespace tessaro::audio_engine::timeline::runtime
