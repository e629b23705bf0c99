// Where a clip's placement starts inside its own beats, where its cues lie, how long it lasts in mix
// beats, its lead-in, its silent tail and the ranges in which its source runs at the mix clock.
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/core/math/js_number_conversions.h"
#include "engine/timeline/clips/clip_timeline.h"
#include "engine/timeline/clips/clip_timeline_caches.h"
#include "engine/timeline/mix/mix_limits.h"
#include "engine/timeline/mix/mix_timeline.h"

namespace tessaro::audio_engine::timeline::runtime {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// Bounds the walk in leadIn: once it steps off the start of the beat map the beats have no length,
// and the source time would stop falling.
constexpr int maxLeadInBeats = 1000;

double nanAsZero(double value) { return std::isnan(value) ? 0.0 : value; }
double zeroOrValue(double value) { return value == 0 || std::isnan(value) ? 0.0 : value; }

bool disabled(const EffectEntry* entry) { return entry != nullptr && entry->record->isDisabled; }

}  // namespace

// With an active start transition the clip begins at its start cue, and a cue before beat 0 counts
// as 0. With a disabled one the offset follows from the previous main clip.
double ClipTimeline::startOffset() const {
  if (startTransition == nullptr) return 0.0;
  const double cue = cues.empty() ? nan : cues[0].beat;
  if (!startTransition->record->isDisabled) return nanAsZero(jsmath::max(cue, 0));
  const std::vector<ClipTimeline*>& mainClips = mix_->mainClips();
  if (index_ <= 1 || static_cast<std::size_t>(index_ - 1) >= mainClips.size()) return 0.0;
  const ClipTimeline& previous = *mainClips[static_cast<std::size_t>(index_ - 1)];
  if (previous.startTransition == nullptr || previous.startTransition->record->isDisabled) return 0.0;
  // The start cue is moved back by the beats the previous clip has left after its own start
  // transition: with cue 16, 40 beats between the previous cues and a duration of 32, the offset
  // is 16 - 8 = 8. The cueBeat calls cannot recurse further, because the previous start transition
  // is active at this point.
  return jsmath::max(0, cue - (previous.cueBeat(1) - previous.cueBeat(0) - jsmath::max(previous.startTransition->duration, 0)));
}

// With a start offset of 16, an end cue at beat 80 gives 64.
double ClipTimeline::cueBeat(std::size_t index) const {
  if (index == 0 && startTransition == nullptr) return 0.0;
  if (index < cues.size()) return cues[index].beat - startOffset();
  if (index == 1) return beatCount() - 1.0;
  return 0.0;
}

// The value is the start cue's clip beat, with NaN as 0.
double ClipTimeline::startCueTime() const {
  if (startTransition == nullptr || cues.empty()) return 0.0;
  return zeroOrValue(cues[0].beat);
}

double ClipTimeline::preStartBeats() const {
  if (startTransition == nullptr || cues.empty()) return 0.0;
  // A start cue at beat -4 gives 4 beats ahead of the clip's beat 0.
  return jsmath::max(0, -cues[0].beat);
}

// A sample on lane 0 in canvas mode runs at its audio's own tempo. Otherwise the mix's beat map
// decides, and past its end, or past the overriding beat count, the clip's bpm does.
double ClipTimeline::secondsPerClipBeat(double clipBeat) const {
  if (isSample() && lane == 0 && mix_->isCanvasMode()) return secondsPerBeatOfBpm(audio_->bpm);
  const double beat = clipBeat + startBeat;
  const double mapLength = mix_->beatCountOverridden() ? static_cast<double>(mix_->beatCountOverride())
                                                        : static_cast<double>(mix_->beatMap().entries.size());
  if (beat < mapLength) return mix_->secondsPerBeatAt(beat);
  return 60.0 / bpm();
}

double ClipTimeline::unquantizedLength() const {
  const double end = zeroOrValue(unquantizedEndTime);
  // An end time of 0 or NaN stands for the end of the audio.
  return (end != 0 ? end : audioDuration()) - nanAsZero(unquantizedStartTime);
}

double ClipTimeline::lengthInBeats() const {
  // The start beat is the sole key, so this test does not notice cues or transitions that change
  // while the start stays the same.
  if (caches_->lengthValid && Caches::sameStart(caches_->lengthStart, startBeat)) return caches_->length;
  const double length = computeLength();
  if (!frozen()) {
    caches_->lengthValid = true;
    caches_->lengthStart = startBeat;
    caches_->length = length;
  }
  return length;
}

double ClipTimeline::computeLength() const {
  if (isQuantized()) {
    double beats = beatCount() - 1.0;
    if (isSample()) {
      beats -= startOffset();
      if (beats > 0) {
        std::shared_ptr<const SamplePlan> holder;
        // The plan's size already includes repeats, so it replaces the beats counted above.
        if (const SamplePlan* plan = currentPlan(holder)) beats = static_cast<double>(plan->size());
      }
    } else if (endTransition == nullptr) {
      beats -= startOffset();
    } else if (endTransition->record->isDisabled) {
      beats -= startOffset();
      const EffectEntry* incoming = endTransition->next;
      const EffectEntry* following = incoming != nullptr ? incoming->clip->endTransition : nullptr;
      if (following != nullptr) {
        // Behind a disabled end transition the clip may not run beyond this mix beat: starting at
        // 100 with 80 beats of its own and an end at 150, it lasts 50.
        const double end = disabled(following) && following->next != nullptr ? following->next->clip->startBeat
                                                                               : following->anchorMixBeat();
        beats = jsmath::min(beats, end - startBeat);
      }
    } else {
      beats = endTransition->startInClip() + endTransition->span();
    }
    return jsmath::max(1, beats);
  }
  const double length = unquantizedLength();
  double sum = 0;
  std::int32_t count = 0;
  double last = 1;
  // Counts whole beats until they cover the length, so 1.2 s at 0.5 s a beat takes 3. A beat whose
  // length is zero, negative or NaN is counted and then ends the loop. An empty range gives 0,
  // whereas a quantized clip lasts at least 1 beat.
  while (sum + 0.001 < length && last > 0) {
    if (count == maxMixBeats) {
      mix_->report("mixData/" + mixData_->key + " plays unquantized for more than " + std::to_string(maxMixBeats) +
                   " beats; the engine ends it there");
      break;
    }
    last = secondsPerClipBeat(count);
    sum += last;
    ++count;
  }
  return count;
}

double ClipTimeline::leadIn() const {
  double result = 0;
  if (!cues.empty() && startTransition != nullptr && startTransition->record->bpmLineMode == 2) {
    const double split = splitBefore(startTransition->record->bpmLineNoSyncSplit, startTransition->span());
    const double cue = cues[0].beat;
    if (const std::optional<BeatPlayData> data = mixMapAt(cue + split)) {
      double time = data->time;
      const double first = cueBeat(0) + startBeat + split - 1;
      int subtracted = 0;
      // Steps back from the split point until the source start is reached. With the cue at 4, a
      // split of 0, a source time of 3 s and beats of 0.5 s, 6 beats are subtracted and the
      // lead-in is 6 - 0 - 4 = 2.
      while (time > 0 && subtracted < maxLeadInBeats) {
        time -= mix_->secondsPerBeatAt(first - subtracted);
        ++subtracted;
      }
      result = jsmath::max(0, subtracted - split - cue);
    }
  }
  // The lead-in may fill no more than the gap after the nearest earlier main clip on the same
  // lane; the search stops at that clip.
  if (result > 0) {
    const std::vector<ClipTimeline*>& mainClips = mix_->mainClips();
    for (std::int64_t i = std::min<std::int64_t>(index_, static_cast<std::int64_t>(mainClips.size())) - 1; i >= 0; --i) {
      const ClipTimeline& other = *mainClips[static_cast<std::size_t>(i)];
      if (other.lane != lane) continue;
      const double otherEnd = other.startBeat + other.lengthInBeats() + zeroOrValue(other.mixData_->offBeatOffset);
      result = jsmath::min(result, jsmath::max(0, startBeat - otherEnd));
      break;
    }
  }
  const double preStart = preStartBeats();
  if (result >= preStart) return result;
  // A longer pre-start counts when the start transition has active remaps to play there.
  return startTransition != nullptr && startTransition->hasActiveRemaps() ? preStart : result;
}

double ClipTimeline::silentTail() const {
  const double length = lengthInBeats();
  double audible = length;
  if (!isSample() && isQuantized() && (endTransition == nullptr || !endTransition->hasActiveRemaps())) {
    // A track whose end transition has no active remaps has nothing to play beyond its own beats.
    // With a length of 70, 65 beats, no offset and a lead-in of 2, the tail is 70 - (2 + 64) = 4.
    audible = jsmath::min(length, beatCount() - 1 - startOffset());
  }
  return jsmath::max(0, length - (leadIn() + audible));
}

double ClipTimeline::audibleLength() const { return lengthInBeats() - preStartBeats() - silentTail(); }

// The ranges come from the linked clip's transitions in bpmLineMode 2: from its lead-in to the
// start split, and from the end split to its end. Empty ranges are dropped, and the two possible
// additions fit the array.
NonSyncRanges ClipTimeline::nonSyncRanges() const {
  NonSyncRanges result;
  const ClipTimeline* linked = mix_->linkedClip(*this);
  if (linked == nullptr) return result;
  const EffectEntry* start = linked->startTransition;
  if (start != nullptr && start->record->bpmLineMode == 2) {
    const BeatSpan span{linked->startBeat - linked->leadIn(),
                        start->anchorMixBeat() + splitBefore(start->record->bpmLineNoSyncSplit, start->span())};
    if (span.start < span.end) result.ranges[result.count++] = span;
  }
  const EffectEntry* end = linked->endTransition;
  if (end != nullptr && end->record->bpmLineMode == 2) {
    const BeatSpan span{end->anchorMixBeat() + splitAfter(end->record->bpmLineNoSyncSplit, end->span()),
                        linked->lengthInBeats() + linked->startBeat};
    if (span.start < span.end) result.ranges[result.count++] = span;
  }
  return result;
}

double ClipTimeline::medianBeatSeconds() const {
  std::vector<double> durations;
  durations.reserve(mixMap.size());
  // The last map entry is left out, and so are entries without a positive duration.
  for (std::size_t i = 0; i + 1 < mixMap.size(); ++i) {
    if (mixMap[i].duration > 0) durations.push_back(mixMap[i].duration);
  }
  if (durations.empty()) return 0.0;
  // For an even count this is the upper of the two middle values: 0.4, 0.5, 0.6 and 0.7 give 0.6.
  // nth_element reorders the local copy, not the map.
  const auto middle = durations.begin() + static_cast<std::ptrdiff_t>(durations.size() / 2);
  std::nth_element(durations.begin(), middle, durations.end());
  return *middle;
}

}  // namespace tessaro::audio_engine::timeline::runtime
