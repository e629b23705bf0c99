// The update passes: the first one creates the transitions and track effects with their beat
// remaps; every pass lays out the main clips, places the sample clips, sizes the mix and rebuilds
// the bpm line and the beat map. Where the application would change or delete a record, the
// engine leaves the project unchanged, leaves the record out and says so.
#include <algorithm>
#include <cmath>
#include <set>

#include "engine/core/math/js_number_conversions.h"
#include "engine/timeline/beats/bpm_line_builder.h"
#include "engine/timeline/mix/mix_limits.h"
#include "engine/timeline/mix/mix_timeline.h"

namespace tessaro::audio_engine::timeline::runtime {
namespace {

const std::string maxBeatsText = std::to_string(maxMixBeats);

// A transition's duration: finite fractions rounded as JavaScript rounds.
double roundedDuration(double duration) {
  // Only finite fractions are rounded, halves upwards: 2.5 becomes 3 and -2.5 becomes -2. NaN and
  // infinity pass through.
  if (std::isfinite(duration) && duration != std::floor(duration)) return jsmath::round(duration);
  return duration;
}

// Compares values, not bit patterns: NaN on either side counts as a change, while 0 and -0 count
// as equal.
bool bitsDiffer(double a, double b) { return std::isnan(a) || std::isnan(b) || a != b; }

}  // namespace

// Gives each usable transition record two linked entries, one on the outgoing clip and one on the
// incoming, then collects the beat remaps that apply to each side.
void MixTimeline::placeTransitions() {
  if (project_->isCanvasMode) return;
  std::set<std::string, std::less<>> withTransition;
  for (const model::Effect* record : project_->autoEffects) withTransition.insert(record->mixTrackKey);
  // Written as i + 1 < size so that an empty list does not wrap around; the last clip needs no
  // transition.
  for (std::size_t i = 0; i + 1 < mainClips_.size(); ++i) {
    const std::string& key = mainClips_[i]->mixData().key;
    if (withTransition.count(key) == 0) {
      report(key +
             " has no saved transition: the app would place one from the user's transition settings (and snap "
             "anchors); the port leaves it without one");
    }
  }
  std::set<std::string, std::less<>> used;
  for (const model::Effect* record : project_->autoEffects) {
    const auto position = std::find_if(mainClips_.begin(), mainClips_.end(), [&](const ClipTimeline* clip) {
      return clip->mixData().key == record->mixTrackKey;
    });
    if (position == mainClips_.end() || position + 1 == mainClips_.end()) {
      report("autoEffects/" + record->key + " belongs to no track with a successor; the app deletes it");
      continue;
    }
    // The first record for a clip wins. A record without a successor has already been skipped and
    // does not use up the key.
    if (!used.insert(record->mixTrackKey).second) {
      report("autoEffects/" + record->key + " is a second transition of " + record->mixTrackKey + "; the app deletes it");
      continue;
    }
    double duration = roundedDuration(record->duration);
    if (duration > maxMixBeats) {
      report("autoEffects/" + record->key + " lasts more than " + maxBeatsText + " beats; the engine ends it there");
      duration = maxMixBeats;
    }
    ClipTimeline& outgoing = **position;
    ClipTimeline& incoming = **(position + 1);
    // The reference to this entry stays valid when the next line adds another, because a deque
    // does not move its elements when it grows at the end.
    EffectEntry& out = effectStore_.emplace_back(*record, outgoing, true, false, duration);
    EffectEntry& in = effectStore_.emplace_back(*record, incoming, false, false, duration);
    out.next = &in;
    in.previous = &out;
    outgoing.endTransition = &out;
    incoming.startTransition = &in;
  }
  // The store holds nothing but transition entries at this point. Run after placeTrackEffects,
  // this loop would give the track effects their remaps a second time.
  for (EffectEntry& entry : effectStore_) {
    for (const model::EffectEntry& item : entry.record->effects) {
      const std::optional<RemapSides> sides = remapSidesOf(item.effectName);
      // One record serves both clips, so each entry takes only the effects that remap beats on its
      // own side.
      if (!sides || !(entry.ownSide ? sides->outgoing : sides->incoming)) continue;
      const std::vector<model::EffectParam>& params = item.effectParams;
      if (item.effectName == "AE_CueStart") {
        entry.remaps.push_back({BeatRemapKind::cueStart, item.effectName, findNumberParam(params, "beats", 2),
                                findNumberParam(params, "effectCenter", 0.5), std::nullopt});
      } else if (item.effectName == "AE_BeatRepeatIn" || item.effectName == "AE_BeatRepeatOut") {
        const BeatRemapKind kind =
            item.effectName == "AE_BeatRepeatIn" ? BeatRemapKind::beatRepeatIn : BeatRemapKind::beatRepeatOut;
        entry.remaps.push_back({kind, item.effectName, findNumberParam(params, "beats", 6),
                                findNumberParam(params, "effectCenter", 0.5), std::nullopt});
      } else if (std::optional<BeatRemap> remap = makeBeatRemap(item, scratchCount_ + 50)) {
        // The count rises only when a remap was made, so the seeds run 50, 51, 52 without gaps and
        // carry on into the track effects.
        ++scratchCount_;
        entry.remaps.push_back(std::move(*remap));
      } else {
        report("transition effect " + item.effectName + " remaps beats; getBeat ignores it");
        entry.remaps.push_back({BeatRemapKind::none, item.effectName, 2, 0.5, std::nullopt});
      }
    }
  }
}

void MixTimeline::placeTrackEffects() {
  std::set<std::string, std::less<>> withoutBlock;
  for (const model::Jingle* jingle : project_->resolvedJingleList) {
    // Collects the jingles whose effect block is switched off; effects linked to them are left out
    // below.
    if (!jingle->linkedEffectBlock) withoutBlock.insert(jingle->mixDataKey);
  }
  std::set<std::string, std::less<>> usedBlocks;
  for (const model::Effect* record : project_->trackEffects) {
    const std::string label = "trackEffects/" + record->key;
    // A clip that addClip dropped is not in this map, so its effects are left out as well.
    const auto clip = clipsByKey_.find(record->mixTrackKey);
    if (clip == clipsByKey_.end()) {
      report(label + " is on no loaded clip; the app deletes it");
      continue;
    }
    if (withoutBlock.count(record->linkedMixTrackKey) != 0) {
      report(label + " is the effect block of a jingle that has none (linkedEffectBlock off); the app deletes it");
      continue;
    }
    // Only effects linked to a jingle are limited to one per key; those with an empty link key may
    // be as many as the records hold.
    if (!record->linkedMixTrackKey.empty() && !usedBlocks.insert(record->linkedMixTrackKey).second) {
      report(label + " duplicates a jingle's effect block; the app deletes it");
      continue;
    }
    // Unlike a transition's, this duration is not rounded.
    double duration = record->duration;
    if (duration > maxMixBeats) {
      report(label + " lasts more than " + maxBeatsText + " beats; the engine ends it there");
      duration = maxMixBeats;
    }
    EffectEntry& entry = effectStore_.emplace_back(*record, *clip->second, true, true, duration);
    for (const model::EffectEntry& item : record->effects) {
      const std::optional<RemapSides> sides = remapSidesOf(item.effectName);
      // A track effect has a single clip and takes the outgoing side's remaps; those for the
      // incoming side alone are skipped.
      if (!sides || !sides->outgoing) continue;
      if (std::optional<BeatRemap> remap = makeBeatRemap(item, scratchCount_ + 50)) {
        ++scratchCount_;
        entry.remaps.push_back(std::move(*remap));
      } else {
        entry.remaps.push_back({BeatRemapKind::none, item.effectName, 2, 0.5, std::nullopt});
      }
    }
    trackEffectEntries_.push_back(&entry);
  }
  indexEffectsByClip();
}

// The spans are copies of start and end, so this must run again whenever a clip moves or an
// effect's duration or offset changes.
void MixTimeline::indexEffectsByClip() {
  effectsByClip_.clear();
  for (EffectEntry* entry : trackEffectEntries_) {
    const double start = entry->startMixBeat();
    // An effect that ends before it starts becomes an empty span: start 8 and end 6 are stored as
    // 8 to 8.
    const double end = start + jsmath::max(0, entry->endMixBeat() - start);
    std::vector<EffectSpan>& spans = effectsByClip_[entry->clip];
    // Inserts from the back, past later starts only, so effects with equal starts keep record
    // order and the backward walk in forEachEffectOfClipAt meets the last one first.
    auto position = spans.end();
    while (position != spans.begin() && (position - 1)->start > start) --position;
    spans.insert(position, EffectSpan{entry, start, end});
  }
}

void MixTimeline::resetClipCaches() {
  for (ClipTimeline& clip : clipStore_) clip.resetCaches();
}

// Fits each filled effect to the beats its clip covers after remapping. With a length of 32, beat
// 0 remapped to 4 and beat 32 to 28, the effect lasts 24 beats and its offset is the start cue
// time plus 4.
void MixTimeline::refreshFilledEffects() {
  bool changed = false;
  for (EffectEntry* entry : trackEffectEntries_) {
    if (!entry->record->filled) continue;
    const ClipTimeline& clip = *entry->clip;
    const double length = clip.lengthInBeats();
    double begin = clip.remapBeat(0);
    if (!std::isfinite(begin)) begin = 0;
    double end = length;
    if (std::isfinite(length)) {
      end = clip.remapBeat(length);
      if (!std::isfinite(end)) end = length;
    }
    double duration = end - begin;
    // A remapped range that is empty, reversed or not finite falls back to the whole clip.
    if (!std::isfinite(duration) || !(duration > 0.000001)) {
      duration = length;
      begin = 0;
    }
    const double offset = clip.startCueTime() + begin;
    changed = changed || bitsDiffer(entry->duration, duration) || bitsDiffer(entry->offset, offset);
    entry->duration = duration;
    entry->offset = offset;
  }
  if (changed) resetClipCaches();
}

// Chains the main clips cue to cue. With a trackOffset of 4, a first clip with cues at 0 and 64
// starts at 4 and brings the length to 68. A second with cues at 16 and 80 starts at 52, so its
// first cue falls on 68, and the length becomes 132.
void MixTimeline::layoutMainClips() {
  if (project_->isCanvasMode) {
    mixLength_ = 0;
    return;
  }
  mixLength_ = project_->trackOffset;
  for (std::size_t i = 0; i < mainClips_.size(); ++i) {
    ClipTimeline& clip = *mainClips_[i];
    // Neighbours alternate between lanes 0 and 1, so two that overlap do not share a lane.
    clip.lane = static_cast<std::int32_t>(i % 2);
    clip.startBeat = i == 0 ? mixLength_ : mixLength_ - clip.cueBeat(0);
    mixLength_ += clip.cueBeat(1) - clip.cueBeat(0);
  }
  // The start beats have moved, so cached values are dropped before the last clip's length is
  // read.
  resetClipCaches();
  if (!mainClips_.empty()) {
    const ClipTimeline& last = *mainClips_.back();
    // Adds what the last clip plays after its second cue: 96 beats with that cue at 80 add 16. A
    // cue past the clip's end gives a negative tail and shortens the mix.
    double tail = last.lengthInBeats() - last.cueBeat(1);
    if (tail == 0 || std::isnan(tail)) tail = 0;
    mixLength_ += tail;
  }
}

// An effect acts on its clip: the mix follows it past the clip's end for at most the clip's own
// length, so that one record cannot make millions of beats that play nothing.
double MixTimeline::effectEnd(const EffectEntry& entry) const {
  const ClipTimeline& clip = *entry.clip;
  // A clip that starts at 10 and lasts 16 beats lets its effects carry the mix to beat 42 at most.
  const double reach = clip.startBeat + 2 * clip.lengthInBeats();
  return jsmath::min(entry.endMixBeat(), reach);
}

void MixTimeline::extendOverTrackEffects() {
  double end = mixLength_;
  for (const EffectEntry* entry : trackEffectEntries_) {
    const double entryEnd = effectEnd(*entry);
    if (entry->endMixBeat() > entryEnd) {
      report("trackEffects/" + entry->record->key +
             " reaches past its clip by more than the clip's own length; the mix does not follow it there");
    }
    if (entryEnd > end) end = entryEnd;
  }
  // Rounds up only when an effect lengthens the mix: 100.5 stays as it is, but an effect that ends
  // at 101.2 makes it 102.
  if (end > mixLength_) mixLength_ = std::ceil(end);
}

void MixTimeline::capMixLength() {
  // Written as a negation so that a NaN length also returns here; rebuildBeatMap reports it.
  if (!(mixLength_ > maxMixBeats)) return;
  report("the mix runs past beat " + maxBeatsText + "; the engine ends it there");
  // A clip that starts past the bound plays nothing (finalise leaves it out), so neither it nor
  // the beats before it (a long offset, a far canvas position) keep the mix going: the mix ends
  // where the last clip that starts before the bound, or an effect on it, ends.
  double end = 0;
  const auto extend = [&](double beat) {
    // A NaN beat fails this comparison and leaves the end as it was.
    if (beat > end) end = beat;
  };
  if (!project_->isCanvasMode) {
    for (const ClipTimeline* clip : mainClips_) {
      if (!clip->startsPastMixBound()) extend(clip->startBeat + clip->lengthInBeats());
    }
  }
  for (const ClipTimeline* clip : sampleClips_) {
    if (clip->startsPastMixBound()) continue;
    const double offBeat = std::isnan(clip->mixData().offBeatOffset) ? 0.0 : clip->mixData().offBeatOffset;
    extend(clip->startBeat + clip->lengthInBeats() + offBeat);
  }
  for (const EffectEntry* entry : trackEffectEntries_) {
    if (!entry->clip->startsPastMixBound()) extend(effectEnd(*entry));
  }
  // A canvas on which nothing before the bound gives an end gets 300 beats instead of none.
  if (project_->isCanvasMode && end == 0) end = 300;
  // A clip may start before the bound and end after it, so the new end is capped too.
  mixLength_ = jsmath::min(maxMixBeats, std::ceil(end));
}

// Layout, sample placement and track effects may each lengthen the mix, so the cap follows each of
// them. Filled effects are fitted again once the clips are placed, and the index comes after that
// because it copies their spans. The beat map is built last, from the new bpm line, and feeds the
// next pass, which is why passes repeat until nothing changes.
void MixTimeline::updatePass() {
  resetClipCaches();
  refreshFilledEffects();
  layoutMainClips();
  capMixLength();
  placeSampleClips();
  capMixLength();
  extendOverTrackEffects();
  capMixLength();
  refreshFilledEffects();
  indexEffectsByClip();
  rebuildBpmLine();
  rebuildBeatMap();
}

// The line is not final yet: rebuildBeatMap may add points, move the last one out to the mix
// length and turn a bpm of 0 into 120.
void MixTimeline::rebuildBpmLine() { bpmLine_ = BpmLineBuilder(*this).build(); }

}  // namespace tessaro::audio_engine::timeline::runtime
